// Text as the game manager reads it from the system: UTF-8, with what is not replaced.

#include "platform/text.h"

#include <gtest/gtest.h>

#include "system_expectations.h"

namespace kivora::platform {
namespace {

TEST(Utf8Lossy, KeepsWellFormedTextAndReplacesEachBadSequence) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"Star Miner", "Star Miner"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x99 \xF0\x9F\x8E\xAE",
       "\xC3\xA9t\xC3\xA9 \xE2\x80\x99 \xF0\x9F\x8E\xAE"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                     // byte never used in UTF-8
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong NUL
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short at the end
      {"\x80x", "\xEF\xBF\xBDx"},                                // lone continuation byte
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
}

TEST(Utf16ToUtf8Lossy, ConvertsPairsAndReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"C:\\Jeux\\\u00e9t\u00e9"), "C:\\Jeux\\\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(utf16_to_utf8_lossy(u"\U0001F3AE"), "\xF0\x9F\x8E\xAE");
  const char16_t lone_high[] = {u'a', 0xD83C, u'b'};
  EXPECT_EQ(utf16_to_utf8_lossy({lone_high, 3}),
            "a\xEF\xBF\xBD"
            "b");
  const char16_t reversed[] = {0xDFAE, 0xD83C};
  EXPECT_EQ(utf16_to_utf8_lossy({reversed, 2}), "\xEF\xBF\xBD\xEF\xBF\xBD");
  const char16_t high_at_end[] = {u'x', 0xD800};
  EXPECT_EQ(utf16_to_utf8_lossy({high_at_end, 2}), "x\xEF\xBF\xBD");
}

// Paths are UTF-8 text whatever the system keeps (bytes here, UTF-16 on Windows); what is not
// valid there becomes U+FFFD.
TEST(PathText, IsUtf8WithWhatIsNotReplaced) {
  for (const auto& c : testing::path_texts) {
    EXPECT_EQ(path_text(c.path), c.text) << c.text;
    if (c.same_back) {
      EXPECT_EQ(path_from_text(c.text), c.path) << c.text;
    }
  }
}

}  // namespace
}  // namespace kivora::platform
