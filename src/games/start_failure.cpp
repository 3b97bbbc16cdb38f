/*
 * Decides whether a game's end is a start failure and words it: the system's known code first,
 * else a sentence with the code.
 */
#include "games/start_failure.h"

namespace kivora::games {

std::optional<std::string> start_failure_text(const platform::ProgramEnd& end,
                                              std::chrono::steady_clock::duration ran) {
  if (end.code == 0 || ran >= start_period || system_codes::asked_to_stop(end)) {
    return std::nullopt;
  }
  if (std::optional<std::string> known = system_codes::known_failure(end)) return known;
  return "Le jeu s’est arrêté au démarrage (code " + system_codes::code_text(end) + ").";
}

}  // namespace kivora::games
