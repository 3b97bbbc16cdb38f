// The system's description of errors as Windows words them: its message table and WinHTTP's.

#include "platform/system_error.h"

#include <windows.h>

#include <winhttp.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace kivora::platform {
namespace {

// The system's message for `code`, as FormatMessageW gives it, without its line break.
std::string message_of(DWORD code) {
  wchar_t buffer[512] = {};
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, buffer, 512, nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  return utf16_to_utf8_lossy({reinterpret_cast<const char16_t*>(buffer), length});
}

TEST(SystemErrorText, IsFormatMessagesTextAndTheNumberInParentheses) {
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                           ERROR_SHARING_VIOLATION, ERROR_DIRECTORY}) {
    const std::string text = system_error_text(static_cast<int>(code));
    EXPECT_FALSE(message_of(code).empty()) << code;
    EXPECT_EQ(text, message_of(code) + " (os error " + std::to_string(code) + ")");
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}

// The HTTP client's errors are worded by winhttp.dll, not by the system's message table.
TEST(SystemErrorText, DescribesTheHttpClientsErrors) {
  for (const DWORD code :
       {ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_CONNECTION_ERROR,
        ERROR_WINHTTP_INVALID_URL, ERROR_WINHTTP_UNRECOGNIZED_SCHEME}) {
    const std::string text = system_error_text(static_cast<int>(code));
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(code) + ")")) << text;
    EXPECT_FALSE(text.starts_with("Unknown error")) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  // As Windows and Wine word it.
  EXPECT_TRUE(
      system_error_text(ERROR_WINHTTP_TIMEOUT) == "The operation timed out (os error 12002)" ||
      system_error_text(ERROR_WINHTTP_TIMEOUT) == "The request has timed out. (os error 12002)")
      << system_error_text(ERROR_WINHTTP_TIMEOUT);
}

TEST(SystemErrorText, DescribesRealFailures) {
  ASSERT_EQ(::GetFileAttributesW(L"C:\\kivora-missing\\registry.json"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(system_error_text(last_error()), system_error_text(ERROR_PATH_NOT_FOUND));

  std::error_code error;
  std::filesystem::directory_iterator listing("C:\\kivora-missing", error);
  ASSERT_TRUE(error);
  EXPECT_TRUE(
      system_error_text(error).ends_with(" (os error " + std::to_string(error.value()) + ")"))
      << system_error_text(error);
}

}  // namespace
}  // namespace kivora::platform
