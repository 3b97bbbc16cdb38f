#pragma once
// Which installations run or wait in the command queue, so that cancel_install can stop them:
// the running one at once, and those waiting as soon as their turn comes.

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace kivora::commands {

class RunningInstalls {
 public:
  // One installation's turn: its stop token, requested when the installation is cancelled.
  class Turn {
   public:
    Turn(RunningInstalls& installs, std::string key, std::shared_ptr<std::stop_source> source);
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();
    std::stop_token stop() const { return source_->get_token(); }

   private:
    RunningInstalls& installs_;
    std::string key_;
    std::shared_ptr<std::stop_source> source_;
  };

  // An installation of the game `key` waits for its turn behind the commands before it.
  void wait(const std::string& key);
  // An installation of `key` starts: the first of those waiting when it was called (if any). Its
  // stop token is already requested when a cancellation came while it waited.
  std::unique_ptr<Turn> start(const std::string& key);
  // Stops the running installations of `key` and those waiting now.
  void cancel(const std::string& key);

 private:
  struct Game {
    unsigned waiting = 0;
    unsigned cancelled_waiting = 0;  // the first ones of those waiting
    std::vector<std::shared_ptr<std::stop_source>> running;
  };
  void finish(const std::string& key, const std::shared_ptr<std::stop_source>& source);

  std::mutex mutex_;
  std::map<std::string, Game> games_;
};

}  // namespace kivora::commands
