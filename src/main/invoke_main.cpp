// kivora-invoke COMMAND [JSON-ARGS]: runs one native command through the handler the window uses
// and prints the JSON value the page would receive.

#include <cstdio>
#include <iostream>
#include <string_view>

#include "commands/handler.h"

namespace {

constexpr std::string_view usage = R"(Usage: kivora-invoke COMMAND [JSON-ARGS]

Runs one native command of Kivora for the current user, through the same command handler as the
desktop window, and prints on standard output the JSON value the page would receive.

  COMMAND    list_installed_games, install_game, launch_game or uninstall_game
  JSON-ARGS  the argument object, for example '{"slug":"star-miner"}';
             without it the command receives no argument object

The registry and the games live in the user's application data directory
($XDG_DATA_HOME/fr.tessaly.kivora, by default ~/.local/share/fr.tessaly.kivora).

Exit status: 0 when the command succeeds (its result is printed), 1 when it is rejected (the
error is printed as a JSON string), 2 on a usage error.
)";

constexpr int rejected = 1;
constexpr int usage_error = 2;

int print(const kivora::commands::JsonResult& value) {
  std::cout << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  return std::cout.good() ? 0 : usage_error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << usage;
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::cerr << usage;
    return usage_error;
  }

  nlohmann::json arguments;
  if (argc == 3) {
    arguments = nlohmann::json::parse(argv[2], nullptr, false);
    if (arguments.is_discarded()) {
      std::cerr << "kivora-invoke: JSON-ARGS is not valid JSON\n";
      return usage_error;
    }
  }

  const std::string_view command = argv[1];
  const auto handler = kivora::commands::Handler::for_current_user();
  const auto result = handler.invoke(command, argc == 3 ? &arguments : nullptr);
  if (!result) {
    print(kivora::commands::unknown_command_error(command));
    return rejected;
  }
  if (!*result) {
    print(result->error());
    return rejected;
  }
  return print(result->value());
}
