#include "platform/system_error.h"

#include <windows.h>

#include <winhttp.h>

#include <vector>

#include "platform/windows/wide.h"

namespace kivora::platform {
namespace {

// The modules that word the HTTP client's errors (numbered 12000 and up): WinHTTP's own, then the
// older Internet client's, which uses the same numbers (Wine words them only there). Loaded as
// data from the system folder, once.
const std::vector<HMODULE>& http_message_modules() {
  static const std::vector<HMODULE> modules = [] {
    std::vector<HMODULE> found;
    for (const wchar_t* name : {L"winhttp.dll", L"wininet.dll"}) {
      const HMODULE module =
          ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (module != nullptr) found.push_back(module);
    }
    return found;
  }();
  return modules;
}

// The message of `number` from `module` (null: the system's table), without its line break;
// empty when there is none.
std::wstring message_from(HMODULE module, DWORD number) {
  const DWORD source = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | source,
                       module, number, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = length == 0 ? std::wstring() : std::wstring(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  // Messages end with a line break.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

std::string system_error_text(int code) {
  const DWORD number = static_cast<DWORD>(code);
  std::wstring message;
  if (number >= WINHTTP_ERROR_BASE && number <= WINHTTP_ERROR_LAST) {
    for (const HMODULE module : http_message_modules()) {
      message = message_from(module, number);
      if (!message.empty()) break;
    }
  }
  if (message.empty()) message = message_from(nullptr, number);
  if (message.empty()) message = L"Unknown error";
  return from_wide(message) + " (os error " + std::to_string(code) + ")";
}

std::string system_error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return system_error_text(error.value());
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

int access_denied_error() {
  return ERROR_ACCESS_DENIED;
}

int file_not_found_error() {
  return ERROR_FILE_NOT_FOUND;
}

int last_error() {
  return static_cast<int>(::GetLastError());
}

}  // namespace kivora::platform
