/*
 * Fills a buffer from getentropy in pieces, stopping at the first failed call with the system's
 * error text.
 */
#include "platform/random.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/system_error.h"

namespace kivora::platform {

Status fill_random(std::span<unsigned char> bytes) {
  // getentropy gives at most 256 bytes a call.
  while (!bytes.empty()) {
    // For example, 600 bytes take three calls of 256, 256 and 88 bytes.
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), 256);
    if (::getentropy(bytes.data(), chunk) != 0) return fail(system_error_text(errno));
    bytes = bytes.subspan(chunk);
  }
  return {};
}

}  // namespace kivora::platform
