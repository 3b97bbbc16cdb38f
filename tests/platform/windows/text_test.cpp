/*
 * Checks that path_text turns a native UTF-16 path into UTF-8, and that path_from_text turns UTF-8
 * back, so non-ASCII names survive a round trip.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace kivora::platform {
namespace {

TEST(PathText, IsTheUtf16PathAsUtf8WithLoneSurrogatesReplaced) {
  EXPECT_EQ(path_text(std::filesystem::path(L"C:\\Users\\L\u00e9a\\jeux")),
            "C:\\Users\\L\xC3\xA9"
            "a\\jeux");
  // 0xD800 has no low surrogate after it, so it has no UTF-8 form of its own.
  const wchar_t lone[] = {L'C', L':', L'\\', 0xD800, L'x', 0};
  EXPECT_EQ(path_text(std::filesystem::path(lone)), "C:\\\xEF\xBF\xBDx");
  EXPECT_EQ(path_from_text("C:\\Jeux\\\xC3\xA9t\xC3\xA9").native(), L"C:\\Jeux\\\u00e9t\u00e9");
  EXPECT_EQ(path_text(path_from_text("D:\\\xF0\x9F\x8E\xAE")), "D:\\\xF0\x9F\x8E\xAE");
}

}  // namespace
}  // namespace kivora::platform
