#include "games/game_watch.h"

#include <condition_variable>

#include "games/play_time.h"
#include "games/start_failure.h"

namespace kivora::games {
namespace {

// Whether a program still runs from the folder; one that cannot be asked counts as none.
bool still_running(const std::filesystem::path& folder) {
  const Result<std::vector<bool>> running = platform::programs_running_in({folder});
  return running && running->front();
}

}  // namespace

GameWatch::GameWatch(Environment environment, Listener on_exit, std::chrono::milliseconds poll)
    : environment_(std::move(environment)), on_exit_(std::move(on_exit)), poll_(poll) {}

GameWatch::~GameWatch() {
  std::list<Watcher> watchers;
  {
    std::lock_guard lock(mutex_);
    watchers.swap(watchers_);
  }
  // Each jthread is asked to stop and joined as the list goes.
}

void GameWatch::watch(LaunchedGame game) {
  std::lock_guard lock(mutex_);
  std::erase_if(watchers_, [](const Watcher& watcher) { return *watcher.finished; });
  auto finished = std::make_shared<bool>(false);
  watchers_.push_back(
      {std::jthread([this, game = std::move(game), finished](std::stop_token stop) mutable {
         run(game, stop);
         std::lock_guard lock(mutex_);
         *finished = true;
       }),
       finished});
}

void GameWatch::wait_until_all_ended() {
  std::list<Watcher> watchers;
  {
    std::lock_guard lock(mutex_);
    watchers.swap(watchers_);
  }
  for (Watcher& watcher : watchers) watcher.thread.join();
}

void GameWatch::run(LaunchedGame& game, std::stop_token stop) {
  const std::optional<platform::ProgramEnd> end = game.program.wait(stop);
  const auto ran = std::chrono::steady_clock::now() - game.started;
  std::optional<std::string> failure;
  if (end) failure = start_failure_text(*end, ran);
  if (end && !failure) {
    // A launcher that started the game and ended, or a game that left a program of its own: the
    // session lasts while anything runs from the game's folder.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested() && still_running(game.folder)) {
      woken.wait_for(lock, stop, poll_, [] { return false; });
    }
  }
  const auto length = std::chrono::round<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                               game.started);
  // A session that cannot be recorded is lost; the game's end is still told.
  [[maybe_unused]] const Status recorded = record_play_session(
      environment_, game.slug, {game.started_at, std::chrono::system_clock::now(), length});
  if (!end || stop.stop_requested() || !on_exit_) return;
  on_exit_({game.slug, *end, static_cast<std::uint64_t>(length.count()), std::move(failure)});
}

}  // namespace kivora::games
