/*
 * POSIX paths are bytes: they become text through lossy UTF-8, and text becomes a path byte for
 * byte.
 */
#include "platform/text.h"

namespace kivora::platform {

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(text);
}

}  // namespace kivora::platform
