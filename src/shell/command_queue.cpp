#include "shell/command_queue.h"

#include <memory>

namespace kivora::shell {

CommandQueue::CommandQueue(CommandRunner runner, MainThreadPoster post_to_main)
    : runner_(std::move(runner)),
      post_to_main_(std::move(post_to_main)),
      worker_([this] { work(); }) {}

CommandQueue::~CommandQueue() {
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
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    calls_.push_back({std::move(command), std::move(arguments), std::move(on_answer)});
  }
  wake_.notify_one();
}

void CommandQueue::work() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
      if (stopping_) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    const nlohmann::json* arguments = call.arguments ? &*call.arguments : nullptr;
    auto answer = std::make_shared<Answer>(runner_(call.command, arguments));
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    post_to_main_(
        [answer, on_answer = std::move(call.on_answer)] { on_answer(std::move(*answer)); });
  }
}

}  // namespace kivora::shell
