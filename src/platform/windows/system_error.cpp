#include "platform/system_error.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace kivora::platform {

std::string system_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = length == 0 ? L"Unknown error" : std::wstring(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages end with a line break.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n'))
    message.pop_back();
  return from_wide(message) + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return system_error_text(error.value());
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

int access_denied_error() {
  return ERROR_ACCESS_DENIED;
}

int last_error() {
  return static_cast<int>(::GetLastError());
}

}  // namespace kivora::platform
