// kivora-invoke COMMAND [JSON-ARGS] [--progress]: runs one native command through the handler the
// window uses and prints the JSON value the page would receive. kivora-invoke --serve answers a
// session of such calls, queued as the window queues them (invoke_serve.h).

#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "commands/handler.h"
#include "invoke_serve.h"

namespace {

// Printed to standard output with status 0 for --help or -h, and to standard error with status 2
// on any usage error.
constexpr std::string_view usage = R"(Usage: kivora-invoke COMMAND [JSON-ARGS] [--progress]
       kivora-invoke --serve

Runs one native command of Kivora for the current user, through the same command handler as the
desktop window, and prints on standard output the JSON value the page would receive.

  COMMAND     list_installed_games, install_game, launch_game, uninstall_game,
              open_game_folder, player_files, game_activity or cancel_install
  JSON-ARGS   the argument object, for example '{"slug":"star-miner"}';
              without it the command receives no argument object
  --progress  print the command's events on standard error as they happen, one JSON object a
              line: {"name":"install-progress","detail":{"slug":…,"phase":"download"|"unpack",
              "done":…,"total":…,"percent":…}}, and for a launched game
              {"name":"game-exited","detail":{"slug":…,"code":…,"seconds":…,"explanation":…}}

launch_game prints its answer as soon as the game has started, then stays until the game (and
every program running from its folder) has ended, to record its play time.

--serve runs a session instead: each line of standard input is a request
{"id":…,"command":"…","arguments":{…}}, and standard output receives, one JSON object a line,
the answers {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"} and the events
{"event":"install-progress"|"game-exited","detail":{…}}. Commands run one at a time in arrival
order, as in the window; cancel_install is answered at once; a launched game's end comes as an
event whenever it happens. The session ends when standard input has ended and every request has
been answered.

The registry and the games live in the user's application data directory
($XDG_DATA_HOME/fr.tessaly.kivora, by default ~/.local/share/fr.tessaly.kivora).

Exit status: 0 when the command succeeds (its result is printed), 1 when it is rejected (the
error is printed as a JSON string), 2 on a usage error.
)";

// Success is 0. usage_error is also what print returns when standard output can no longer be
// written.
constexpr int rejected = 1;
constexpr int usage_error = 2;

// Writes one line with no indentation; non-ASCII text is kept as it is, and invalid UTF-8 in a
// command's strings is replaced instead of making dump throw.
std::string json_text(const kivora::commands::JsonResult& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns 0 or usage_error. On a rejection, main drops this status and returns rejected instead.
int print(const kivora::commands::JsonResult& value) {
  std::cout << json_text(value) << '\n';
  return std::cout.good() ? 0 : usage_error;
}

}  // namespace

int main(int argc, char** argv) {
  bool progress = false;
  bool serve = false;
  std::vector<std::string_view> words;
  // Flags may stand anywhere, and --help wins at once even after other words. The other words keep
  // their order: for `install_game --progress '{"slug":"x"}'` the words are the command and then
  // the argument text, with progress set.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") {
      std::cout << usage;
      return 0;
    }
    if (word == "--progress") {
      progress = true;
    } else if (word == "--serve") {
      serve = true;
    } else {
      words.push_back(word);
    }
  }
  if (serve) {
    // A session takes no command words. It also refuses --progress, since serve_session writes its
    // events to standard output itself.
    if (!words.empty() || progress) {
      std::cerr << usage;
      return usage_error;
    }
    return kivora::serve_session(kivora::commands::Handler::for_current_user(), std::cin,
                                 std::cout);
  }
  // Only COMMAND, or COMMAND followed by JSON-ARGS, is accepted; zero words or three or more are a
  // usage error.
  if (words.empty() || words.size() > 2) {
    std::cerr << usage;
    return usage_error;
  }

  nlohmann::json arguments;
  if (words.size() == 2) {
    // Parsing without exceptions returns a discarded value on bad text rather than throwing.
    // Without JSON-ARGS, arguments stays null and is never passed.
    arguments = nlohmann::json::parse(words[1], nullptr, false);
    if (arguments.is_discarded()) {
      std::cerr << "kivora-invoke: JSON-ARGS is not valid JSON\n";
      return usage_error;
    }
  }

  kivora::commands::EventSink events;
  // Without --progress the sink stays empty. With it, each event is one line on standard error,
  // flushed by endl so a watcher sees it as it happens.
  if (progress) {
    events = [](std::string_view name, const kivora::commands::JsonResult& detail) {
      kivora::commands::JsonResult event = kivora::commands::JsonResult::object();
      event["name"] = name;
      event["detail"] = detail;
      std::cerr << json_text(event) << std::endl;
    };
  }

  const std::string_view command = words[0];
  const auto handler = kivora::commands::Handler::for_current_user();
  handler.attach_events(events);
  const auto result = handler.invoke(command, words.size() == 2 ? &arguments : nullptr, events);
  // An empty outer result means the command name is unknown. A failed inner result is the
  // command's own rejection. Both are printed on standard output and give status 1.
  if (!result) {
    print(kivora::commands::unknown_command_error(command));
    return rejected;
  }
  if (!*result) {
    print(result->error());
    return rejected;
  }
  // The print status is kept so that a failed write still gives 2 once the launched games have
  // ended.
  const int status = print(result->value());
  // A launched game is watched to its end, so that its play time is recorded.
  handler.wait_for_launched_games();
  return status;
}
