#pragma once
// Why a launched game failed to start, in the player's words: the cause and the cure for the
// system's known codes, a plain sentence with the code for the others.

#include <chrono>
#include <optional>
#include <string>

#include "platform/process.h"

namespace kivora::games {

// A game that ends with a failure within this time after its launch failed to start.
inline constexpr std::chrono::seconds start_period{10};

// The explanation for a launched program that ended as `end` after running for `ran`; nullopt when
// it did not fail at start: it ended well, was asked to stop (an interruption, the window of its
// console closed), or ran for start_period or longer.
std::optional<std::string> start_failure_text(const platform::ProgramEnd& end,
                                              std::chrono::steady_clock::duration ran);

namespace system_codes {

// What each system's codes mean (start_failure_<system>.cpp): whether the end is a request to stop
// rather than a failure, the cause and cure of a known failure, and the code as the system's
// users read it.
bool asked_to_stop(const platform::ProgramEnd& end);
std::optional<std::string> known_failure(const platform::ProgramEnd& end);
std::string code_text(const platform::ProgramEnd& end);

}  // namespace system_codes

}  // namespace kivora::games
