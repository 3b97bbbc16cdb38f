// The system's description of an error: its own message, then the number.

#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "system_expectations.h"

namespace kivora::platform {
namespace {

TEST(SystemErrorText, IsTheSystemMessageFollowedByTheErrorNumber) {
  for (const auto& [code, texts] : testing::known_error_texts) {
    const std::string text = system_error_text(code);
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
  for (const int code : {file_not_found_error(), access_denied_error()}) {
    const std::string text = system_error_text(code);
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(code) + ")")) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kivora::platform
