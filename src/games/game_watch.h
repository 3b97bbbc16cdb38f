#pragma once
// Watching launched games: each runs on its own, while a thread of ours waits for its program to
// end, then for every program still running from its folder (a launcher's game, a child) to end
// too; then the session's time is added to the game's play time and the end is told.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "games/environment.h"
#include "platform/process.h"

namespace kivora::games {

// A game that launch_game started.
struct LaunchedGame {
  std::string slug;  // its registry key
  std::filesystem::path folder;  // its install folder
  platform::StartedProgram program;
  std::chrono::system_clock::time_point started_at;
  std::chrono::steady_clock::time_point started;
};

// How a watched game ended.
struct GameExit {
  std::string slug;
  platform::ProgramEnd end;  // of the program that was launched
  std::uint64_t seconds;     // the session's length, rounded
  // Why it failed to start (start_failure.h); nullopt when it did not fail at start.
  std::optional<std::string> failure;
};

class GameWatch {
 public:
  // Told of each game's end, on the watching thread.
  using Listener = std::function<void(const GameExit&)>;

  // `poll` is how often the folder of a game whose program has ended is looked at.
  GameWatch(Environment environment, Listener on_exit,
            std::chrono::milliseconds poll = std::chrono::seconds(1));
  GameWatch(const GameWatch&) = delete;
  GameWatch& operator=(const GameWatch&) = delete;
  // Stops watching: the games run on, and the sessions still running are counted up to now,
  // without telling their end.
  ~GameWatch();

  void watch(LaunchedGame game);

  // Waits until every game watched so far has ended and been told.
  void wait_until_all_ended();

 private:
  struct Watcher {
    std::jthread thread;
    std::shared_ptr<bool> finished;  // under mutex_
  };
  void run(LaunchedGame& game, std::stop_token stop);

  Environment environment_;
  Listener on_exit_;
  std::chrono::milliseconds poll_;
  std::mutex mutex_;
  std::list<Watcher> watchers_;
};

}  // namespace kivora::games
