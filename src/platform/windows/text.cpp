/*
 * Converts filesystem paths to UTF-8 text and back through the Win32 wide-string conversions.
 */
#include "platform/text.h"

#include "platform/windows/wide.h"

namespace kivora::platform {

std::string path_text(const std::filesystem::path& path) {
  return from_wide(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(to_wide(text));
}

}  // namespace kivora::platform
