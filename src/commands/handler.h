#pragma once
// The native command handler: the four commands the page may call, independent of any transport.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "games/environment.h"

namespace kivora::commands {

// Command results keep the order of their members (an installed game's fields come in a fixed
// order), hence the order-preserving JSON type.
using JsonResult = nlohmann::ordered_json;

class Handler {
 public:
  explicit Handler(games::Environment environment);

  // The handler of the running user's application: per-user data directory, desktop folder, ...
  static Handler for_current_user();

  // Runs one command to its end on the calling thread. `arguments` is null when the page sent no
  // argument object. Answers nullopt when `name` is not one of the commands (compared exactly);
  // otherwise the JSON result, or the command error text that the page receives as a plain string.
  std::optional<Result<JsonResult>> invoke(std::string_view name,
                                           const nlohmann::json* arguments) const;

 private:
  games::Environment environment_;
};

// The shell's own rejection of a command name that is not one of the four.
std::string unknown_command_error(std::string_view name);

}  // namespace kivora::commands
