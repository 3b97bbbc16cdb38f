#pragma once
// Page commands run on one worker thread, one at a time and in call order, so that a long
// installation never blocks the window; each answer, and each event of a running command, is
// handed back on the main thread, in the order they happened. Commands that only signal run at
// once instead, so that they never wait behind the command they are about. Events that belong to
// no command's run (a launched game that ended) travel the same road to the main thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/application.h"

namespace kivora::shell {

class CommandQueue {
 public:
  using Answer = Result<CommandResult>;
  // Runs a task on the main thread (from any thread), tasks in the order they were posted.
  using MainThreadPoster = std::function<void(std::function<void()>)>;

  // `on_event` receives the events of the running commands, and those the commands publish outside
  // any run (PageCommands::attach_events), on the main thread.
  CommandQueue(PageCommands commands, MainThreadPoster post_to_main, CommandEvents on_event);
  // Detaches the commands' events, drops the calls not yet started and waits for the running one,
  // whose answer is not delivered.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues a call, or runs it at once when it only signals; `on_answer` runs later on the main
  // thread, exactly once. Called on the main thread.
  void submit(std::string command, std::optional<nlohmann::json> arguments,
              std::function<void(Answer)> on_answer);

 private:
  struct Call {
    std::string command;
    std::optional<nlohmann::json> arguments;
    std::function<void(Answer)> on_answer;
  };

  void work();
  void deliver(Answer answer, std::function<void(Answer)> on_answer);
  void post_event(std::string_view name, const nlohmann::ordered_json& detail);

  PageCommands commands_;
  MainThreadPoster post_to_main_;
  CommandEvents on_event_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Call> calls_;
  bool stopping_ = false;
  std::thread worker_;  // last: starts once everything it uses exists
};

}  // namespace kivora::shell
