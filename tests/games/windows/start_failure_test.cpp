// The ends Windows tells: the NTSTATUS codes of a program that could not load or crashed at once
// read as their cause and cure, others in hexadecimal as Windows writes them, and a console's
// Ctrl+C is no failure.

#include <gtest/gtest.h>

#include "games/start_failure.h"

namespace kivora::games {
namespace {

TEST(StartFailureText, ExplainsWindowsOwnCodes) {
  const struct {
    std::uint32_t code;
    std::optional<std::string> mentions;  // a word of the explanation; nullopt: none
  } cases[] = {
      {0xC0000135, "redistribuable Visual C++"},  // a DLL not found
      {0xC000007B, "32 bits et 64 bits"},         // a wrong architecture
      {0xC0000005, "violation d’accès"},
      {0xC0000139, "trop ancienne"},
      {0xE0434352, ".NET"},
      {0xDEADBEEF, "(code 0xDEADBEEF)"},
      {0xC000013A, std::nullopt},  // Ctrl+C in its console
  };
  for (const auto& c : cases) {
    const std::optional<std::string> text = start_failure_text({c.code, 0}, std::chrono::seconds(1));
    ASSERT_EQ(text.has_value(), c.mentions.has_value()) << std::hex << c.code;
    if (text) {
      EXPECT_NE(text->find(*c.mentions), std::string::npos) << *text;
    }
  }
}

}  // namespace
}  // namespace kivora::games
