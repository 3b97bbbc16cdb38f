#pragma once
// The native end of the page bridge, whatever carries its messages: each message of the page
// (bridge_protocol.h) is checked for the run's token, a call goes to the command queue and a
// request for events to the event channel, and the answer goes back as a bridge message. A shell
// carries the texts both ways and runs the main thread. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/application.h"
#include "shell/command_queue.h"
#include "shell/event_channel.h"

namespace kivora::shell {

class BridgeEndpoint {
 public:
  // Carries one answer back to the message it answers.
  using Reply = std::function<void(const std::string& message)>;

  // Draws the run's token; answers and events reach the page through `post_to_main`.
  static Result<std::unique_ptr<BridgeEndpoint>> open(PageCommands commands,
                                                      CommandQueue::MainThreadPoster post_to_main);
  // Drops the calls not yet started and waits for the running one, whose answer is not delivered.
  ~BridgeEndpoint() = default;
  BridgeEndpoint(const BridgeEndpoint&) = delete;
  BridgeEndpoint& operator=(const BridgeEndpoint&) = delete;

  // The secret that the bridge script of the application's pages sends with every message.
  const std::string& token() const { return token_; }

  // Answers one message of the page through `reply`: at once when it is refused, at the next
  // events for a request for events, once its command has run for a call.
  void receive(std::string_view message, Reply reply);

 private:
  BridgeEndpoint(std::string token, PageCommands commands,
                 CommandQueue::MainThreadPoster post_to_main);

  const std::string token_;
  // Shared with the events the queue posts to the main thread, which may outlive the endpoint.
  std::shared_ptr<EventChannel> events_ = std::make_shared<EventChannel>();
  CommandQueue queue_;  // last: its worker stops before the rest goes
};

}  // namespace kivora::shell
