// The ends POSIX systems tell: a signal reads as its cause, a signal that asks to stop is no
// failure, and the shells' codes for a program that cannot run.

#include <signal.h>

#include <gtest/gtest.h>

#include "games/start_failure.h"

namespace kivora::games {
namespace {

TEST(StartFailureText, ExplainsTheSignalsAndTheShellsCodes) {
  const struct {
    platform::ProgramEnd end;
    bool explained;
    std::string mentions;  // a word of the cause, when explained
  } cases[] = {
      {{128 + SIGSEGV, SIGSEGV}, true, "segmentation"},
      {{128 + SIGILL, SIGILL}, true, "processeur"},
      {{128 + SIGKILL, SIGKILL}, true, "mémoire"},
      {{128 + SIGABRT, SIGABRT}, true, "erreur interne"},
      {{127, 0}, true, "bibliothèque"},
      {{126, 0}, true, "permission"},
      {{128 + SIGTERM, SIGTERM}, false, ""},
      {{128 + SIGINT, SIGINT}, false, ""},
      {{128 + SIGHUP, SIGHUP}, false, ""},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> text = start_failure_text(c.end, std::chrono::seconds(1));
    ASSERT_EQ(text.has_value(), c.explained) << c.end.code;
    if (text) {
      EXPECT_NE(text->find(c.mentions), std::string::npos) << *text;
    }
  }
  // A signal this list does not know still gives the code, as shells write it.
  EXPECT_EQ(start_failure_text({128 + SIGUSR1, SIGUSR1}, std::chrono::seconds(1)),
            "Le jeu s’est arrêté au démarrage (code " + std::to_string(128 + SIGUSR1) + ").");
}

}  // namespace
}  // namespace kivora::games
