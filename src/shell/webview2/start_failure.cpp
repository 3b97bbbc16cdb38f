/*
 * Turns a failed HRESULT into text for the user. hresult_text pairs the system's message with the
 * code in hex. environment_failure adds a message box only for the file-not-found code that the
 * runtime reports when it is absent.
 */
#include "shell/webview2/start_failure.h"

#include <cstdio>

#include "platform/windows/wide.h"

namespace kivora::shell::webview2 {

std::string hresult_text(HRESULT result) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = length == 0 ? L"Unknown error" : std::wstring(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages end with a line break; trimming it keeps the code on the same line as the
  // text.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) {
    message.pop_back();
  }
  char code[16];
  // Eight upper-case hex digits, zero-padded: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) prints as
  // 0x80070002.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return platform::from_wide(message) + " (HRESULT " + code + ")";
}

StartFailure environment_failure(HRESULT result) {
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return {"could not find the WebView2 Runtime",
            L"Could not find the WebView2 Runtime. Kivora shows its window with the Microsoft Edge "
            L"WebView2 Runtime; download it from https://go.microsoft.com/fwlink/p/?LinkId=2124703 "
            L"and install it. If it is installed for another user account only, install it for "
            L"this account too."};
  }
  return {"the WebView2 environment could not be created: " + hresult_text(result), std::nullopt};
}

}  // namespace kivora::shell::webview2
