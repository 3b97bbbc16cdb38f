#pragma once
// Conversions between the UTF-8 texts of the program and the UTF-16 strings of the Win32 API.

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/text.h"

namespace kivora::platform {

inline std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

inline std::string from_wide(std::wstring_view wide) {
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace kivora::platform
