/*
 * Buffers published events, dropping the oldest beyond capacity_, and answers the single waiting
 * listen request with every pending event; a newer request supersedes it.
 */
#include "shell/event_channel.h"

#include "shell/bridge_protocol.h"

namespace kivora::shell {

void EventChannel::publish(std::string_view name, const nlohmann::ordered_json& detail) {
  pending_.push_back(event_entry(name, detail));
  while (pending_.size() > capacity_) pending_.pop_front();
  flush();
}

void EventChannel::listen(Reply reply) {
  if (waiting_) {
    const Reply superseded = std::move(*waiting_);
    waiting_.reset();
    superseded(superseded_message());
  }
  waiting_ = std::move(reply);
  flush();
}

void EventChannel::flush() {
  if (!waiting_ || pending_.empty()) return;
  const Reply reply = std::move(*waiting_);
  waiting_.reset();
  std::deque<nlohmann::ordered_json> batch;
  batch.swap(pending_);
  // pending_ is emptied before the reply runs, so events published meanwhile start a new batch.
  reply(events_message(batch));
}

}  // namespace kivora::shell
