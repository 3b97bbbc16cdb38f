#pragma once
// Events on their way to the page. The page's bridge keeps one request for events waiting on the
// native side (a long poll over the same authenticated channel as commands, so that nothing is
// ever pushed into a page that has not proven it is the application's); events wait here, in
// order, until a request takes them all at once. Main thread only.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivora::shell {

class EventChannel {
 public:
  // Answers one waiting request with a bridge message (bridge_protocol.h).
  using Reply = std::function<void(const std::string& message)>;

  // At most `capacity` events wait; beyond that the oldest are dropped.
  explicit EventChannel(std::size_t capacity = 256) : capacity_(capacity) {}

  void publish(std::string_view name, const nlohmann::ordered_json& detail);

  // The page asks for the next events: answered at once when some wait, else at the next
  // publish. A request still waiting from before (a page since reloaded) is answered as
  // superseded, which ends that page's listening.
  void listen(Reply reply);

 private:
  void flush();

  std::size_t capacity_;
  std::deque<nlohmann::ordered_json> pending_;
  std::optional<Reply> waiting_;
};

}  // namespace kivora::shell
