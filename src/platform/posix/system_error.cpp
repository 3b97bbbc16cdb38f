/*
 * Turns an errno value or a std::error_code into "message (os error N)" text, and gives the POSIX
 * numbers for access denied, a missing file and this thread's last error.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace kivora::platform {
namespace {

// strerror_r comes in two flavours; overloads pick the right reading of its result.
[[maybe_unused]] const char* message_of(int result, const char* buffer) {
  // The XSI form returns 0 and fills the buffer; any other result falls back to a fixed text.
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* message_of(const char* result, const char*) {
  return result;
}

}  // namespace

std::string system_error_text(int code) {
  char buffer[256] = {};
  // Overload resolution picks the message_of that matches whichever strerror_r the C library
  // declares.
  const char* message = message_of(strerror_r(code, buffer, sizeof buffer), buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(const std::error_code& error) {
  // On POSIX both categories carry errno values, so both go through strerror_r.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return system_error_text(error.value());
  }
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

int access_denied_error() {
  return EACCES;
}

int file_not_found_error() {
  return ENOENT;
}

int last_error() {
  return errno;
}

}  // namespace kivora::platform
