/*
 * Runs page commands on one worker thread and hands answers and events to the main thread through
 * the poster. submit either runs a signalling command inline or appends a Call under the mutex and
 * wakes the worker. work pops calls in order, runs each one without holding the lock, and posts
 * its answer. The destructor sets stopping_, clears the pending calls and joins the worker.
 */
#include "shell/command_queue.h"

#include <memory>

namespace kivora::shell {

CommandQueue::CommandQueue(PageCommands commands, MainThreadPoster post_to_main,
                           CommandEvents on_event)
    : commands_(std::move(commands)),
      post_to_main_(std::move(post_to_main)),
      on_event_(std::move(on_event)),
      worker_([this] { work(); }) {
  if (commands_.attach_events) {
    commands_.attach_events(
        [this](std::string_view name, const nlohmann::ordered_json& detail) {
          post_event(name, detail);
        });
  }
}

CommandQueue::~CommandQueue() {
  // Detaching first keeps events published outside any run from reaching a queue that is being
  // torn down.
  if (commands_.attach_events) commands_.attach_events({});
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    calls_.clear();
  }
  wake_.notify_one();
  worker_.join();
}

void CommandQueue::submit(std::string command, std::optional<nlohmann::json> arguments,
                          std::function<void(Answer)> on_answer) {
  const nlohmann::json* given = arguments ? &*arguments : nullptr;
  if (commands_.answers_at_once && commands_.answers_at_once(command)) {
    // A signalling command runs on the calling thread with an event sink that discards everything;
    // its answer is still posted, never handed back directly.
    deliver(commands_.run(command, given, [](std::string_view, const nlohmann::ordered_json&) {}),
            std::move(on_answer));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Once stopping, the call is dropped and its on_answer never runs.
    if (stopping_) return;
    if (commands_.queued) commands_.queued(command, given);
    calls_.push_back({std::move(command), std::move(arguments), std::move(on_answer)});
  }
  wake_.notify_one();
}

void CommandQueue::deliver(Answer answer, std::function<void(Answer)> on_answer) {
  // The shared_ptr lets the posted task be copied, as std::function requires, without copying the
  // answer.
  auto shared = std::make_shared<Answer>(std::move(answer));
  post_to_main_([shared, on_answer = std::move(on_answer)] { on_answer(std::move(*shared)); });
}

void CommandQueue::post_event(std::string_view name, const nlohmann::ordered_json& detail) {
  if (!on_event_) return;
  // The name is copied into a string because the view may not outlive this call.
  post_to_main_([on_event = on_event_, name = std::string(name), detail] { on_event(name, detail); });
}

void CommandQueue::work() {
  // Events travel the same road as answers, so the page sees a command's events before its answer.
  const CommandEvents post_event = [this](std::string_view name,
                                          const nlohmann::ordered_json& detail) {
    this->post_event(name, detail);
  };
  for (;;) {
    Call call;
    {
      std::unique_lock lock(mutex_);
      // The predicate covers spurious wakeups, and stopping wins over calls still queued.
      wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
      if (stopping_) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    const nlohmann::json* arguments = call.arguments ? &*call.arguments : nullptr;
    Answer answer = commands_.run(call.command, arguments, post_event);
    {
      std::lock_guard lock(mutex_);
      // If stopping began while the command ran, its answer is dropped, as the destructor
      // promises.
      if (stopping_) return;
    }
    deliver(std::move(answer), std::move(call.on_answer));
  }
}

}  // namespace kivora::shell
