#pragma once
// The native command handler: the commands the page may call, independent of any transport.
//
// Commands: list_installed_games, install_game, launch_game, uninstall_game (also an optional
// boolean `keepPlayerFiles`: only the build's files go), open_game_folder ({"slug"}; answers
// null), player_files ({"slug"}; answers {"files", "bytes"}: what the game or the player made in
// its folder), game_activity (no argument; answers, for every installed game in
// registry order, {"slug", "seconds_played", "last_played_at": ISO 8601 UTC or null, "running"}),
// and cancel_install ({"slug"}; answers null), which only signals: it stops the installation of
// that game that runs, and those waiting in the command queue, which are then rejected with
// "Installation annulée.". install_game also takes an optional `sha256` (a string; null or absent:
// not checked) and an optional `launchPath` (the archive entry that starts the game; null or
// absent: chosen among the archive's executables).
//
// While install_game runs it sends events named `install-progress` (install_progress_event) with
// the detail
//   {"slug": <the slug argument as given>, "phase": "download" | "unpack",
//    "done": <bytes held | entries placed>, "total": <bytes | entries> or null,
//    "percent": <0..100, rounded down> or null}
// in order: download events (done includes a resumed part; total null while the server has not
// announced the length), then unpack events; each phase ends with done == total (percent 100),
// and in between at most about ten events a second go out.
//
// A game that launch_game started is watched after the command has answered: when it has ended
// (and every program running from its folder with it), its play time is recorded and an event
// `game-exited` (game_exited_event) goes to the handler's event outlet (attach_events), outside
// any command's run, with the detail
//   {"slug": <its registry key>, "code": <the launched program's exit code>,
//    "seconds": <the session's length>, "explanation": <why it failed to start> or null}

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "games/environment.h"
#include "games/game_watch.h"

namespace kivora::commands {

class RunningInstalls;

// Command results keep the order of their members (an installed game's fields come in a fixed
// order), hence the order-preserving JSON type.
using JsonResult = nlohmann::ordered_json;

// Receives a command's events (name and detail), on the thread that runs the command.
using EventSink = std::function<void(std::string_view name, const JsonResult& detail)>;

inline constexpr std::string_view install_progress_event = "install-progress";
inline constexpr std::string_view game_exited_event = "game-exited";

class EventOutlet;

class Handler {
 public:
  explicit Handler(games::Environment environment);
  Handler(Handler&&) noexcept;
  Handler& operator=(Handler&&) noexcept;
  ~Handler();

  // The handler of the running user's application: per-user data directory, desktop folder, ...
  static Handler for_current_user();

  // Whether `name` is a command that only signals: it runs at once, on any thread, beside a
  // command that is running, instead of waiting for its turn.
  static bool answers_at_once(std::string_view name);

  // A call that will run later, after the commands queued before it (cancel_install also stops
  // the installations that wait this way). Safe from any thread.
  void queued(std::string_view name, const nlohmann::json* arguments) const;

  // Runs one command to its end on the calling thread. `arguments` is null when the page sent no
  // argument object. Answers nullopt when `name` is not one of the commands (compared exactly);
  // otherwise the JSON result, or the command error text that the page receives as a plain string.
  // Commands may run on two threads at once: one queued command and the signalling ones.
  std::optional<Result<JsonResult>> invoke(std::string_view name, const nlohmann::json* arguments,
                                           const EventSink& events = {}) const;

  // Where the events that belong to no command's run (game-exited) go from now on, from the
  // watching threads; an empty sink drops them. Once this returns, the previous sink is never
  // called again.
  void attach_events(EventSink sink) const;

  // Waits until every game launched so far has ended and its end has been told.
  void wait_for_launched_games() const;

 private:
  games::Environment environment_;
  std::unique_ptr<RunningInstalls> installs_;
  std::unique_ptr<EventOutlet> outlet_;
  std::unique_ptr<games::GameWatch> watch_;  // last: its threads stop before the outlet goes
};

// The shell's own rejection of a command name that is not one of the commands.
std::string unknown_command_error(std::string_view name);

}  // namespace kivora::commands
