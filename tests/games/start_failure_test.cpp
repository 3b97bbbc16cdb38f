// What a player reads when a launched game ends: nothing after a good end or a long session, the
// code of a failure at start that the system does not explain (posix/ and windows/ hold the
// system's own codes).

#include "games/start_failure.h"

#include <gtest/gtest.h>

namespace kivora::games {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(StartFailureText, OnlyAFailureWithinTheStartPeriodIsExplained) {
  const struct {
    std::uint32_t code;
    std::chrono::steady_clock::duration ran;
    std::optional<std::string> text;
  } cases[] = {
      {0, milliseconds(10), std::nullopt},
      {3, milliseconds(10), "Le jeu s’est arrêté au démarrage (code 3)."},
      {255, seconds(9), "Le jeu s’est arrêté au démarrage (code 255)."},
      {3, seconds(10), std::nullopt},
      {3, seconds(3600), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start_failure_text({c.code, 0}, c.ran), c.text) << c.code << " after " << c.ran.count();
  }
}

}  // namespace
}  // namespace kivora::games
