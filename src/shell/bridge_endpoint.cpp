/*
 * Connects the page's messages to the native side. open draws the token before the endpoint
 * exists, and receive checks each message against it. A listen request goes to the shared event
 * channel, and a call goes to the command queue, whose answer comes back on the main thread as a
 * bridge message.
 */
#include "shell/bridge_endpoint.h"

#include <variant>

#include "shell/bridge_protocol.h"

namespace kivora::shell {

Result<std::unique_ptr<BridgeEndpoint>> BridgeEndpoint::open(
    PageCommands commands, CommandQueue::MainThreadPoster post_to_main) {
  std::string token = KIVORA_TRY(new_bridge_token());
  return std::unique_ptr<BridgeEndpoint>(
      new BridgeEndpoint(std::move(token), std::move(commands), std::move(post_to_main)));
}

// events_ is declared before queue_, so it already exists when the lambda captures a weak pointer
// to it.
BridgeEndpoint::BridgeEndpoint(std::string token, PageCommands commands,
                               CommandQueue::MainThreadPoster post_to_main)
    : token_(std::move(token)),
      queue_(std::move(commands), std::move(post_to_main),
             [events = std::weak_ptr<EventChannel>(events_)](std::string_view name,
                                                             const nlohmann::ordered_json& detail) {
               // An event posted to the main thread after the endpoint is gone finds the channel
               // expired and does nothing.
               if (const auto channel = events.lock()) channel->publish(name, detail);
             }) {}

void BridgeEndpoint::receive(std::string_view message, Reply reply) {
  Result<PageMessage> read = read_page_message(message, token_);
  if (!read) {
    // A refused message is answered at once with the failure text, so the page's promise rejects
    // with it.
    reply(answer_message(fail(std::move(read).error())));
    return;
  }
  if (std::holds_alternative<ListenRequest>(*read)) {
    events_->listen(std::move(reply));
    return;
  }
  PageCall& call = std::get<PageCall>(*read);
  queue_.submit(
      std::move(call.command), std::move(call.arguments),
      [reply = std::move(reply)](CommandQueue::Answer answer) { reply(answer_message(answer)); });
}

}  // namespace kivora::shell
