/*
 * Tracks, per game key, how many installations wait in the queue, how many of those a cancellation
 * has marked, and the stop sources of those running, all under one mutex. wait is called when an
 * install is queued, start when its turn comes, and the Turn that start returns calls finish when
 * destroyed; cancel may come from any thread in between.
 */
#include "commands/running_installs.h"

#include <algorithm>

namespace kivora::commands {

RunningInstalls::Turn::Turn(RunningInstalls& installs, std::string key,
                            std::shared_ptr<std::stop_source> source)
    : installs_(installs), key_(std::move(key)), source_(std::move(source)) {}

// Destroying the Turn is what takes its source off the running list, so the Turn must live as long
// as its installation runs.
RunningInstalls::Turn::~Turn() {
  installs_.finish(key_, source_);
}

void RunningInstalls::wait(const std::string& key) {
  std::lock_guard lock(mutex_);
  ++games_[key].waiting;
}

std::unique_ptr<RunningInstalls::Turn> RunningInstalls::start(const std::string& key) {
  auto source = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(mutex_);
    Game& game = games_[key];
    // Installations of one game start in the order they were queued, so the cancelled ones are
    // the first to start.
    if (game.waiting > 0) {
      --game.waiting;
      // Example: three waiting, cancel sets cancelled_waiting to 3, then a fourth is queued
      // (waiting 4); the next three starts each take one mark and get a stopped token, the fourth
      // does not.
      if (game.cancelled_waiting > 0) {
        --game.cancelled_waiting;
        source->request_stop();
      }
    }
    game.running.push_back(source);
  }
  return std::make_unique<Turn>(*this, key, std::move(source));
}

void RunningInstalls::cancel(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = games_.find(key);
  if (found == games_.end()) return;
  Game& game = found->second;
  // Assigned, not added: marks are always the oldest waiting ones, and their count never exceeds
  // waiting.
  game.cancelled_waiting = game.waiting;
  for (const auto& source : game.running) source->request_stop();
}

void RunningInstalls::finish(const std::string& key,
                             const std::shared_ptr<std::stop_source>& source) {
  std::lock_guard lock(mutex_);
  const auto found = games_.find(key);
  if (found == games_.end()) return;
  Game& game = found->second;
  std::erase(game.running, source);
  // The entry goes only when nothing runs or waits, so a later wait or start on the key begins
  // from zero counts.
  if (game.running.empty() && game.waiting == 0) games_.erase(found);
}

}  // namespace kivora::commands
