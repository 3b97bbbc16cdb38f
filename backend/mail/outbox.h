#pragma once
// Mail the service sends (account recovery), delivered as files: each message is one RFC 5322
// file `<UTC time>-<id>.eml` in the outbox folder, written whole before it appears there. A mail
// relay, or a test, takes them from there.

#include <filesystem>
#include <string>

#include "common/result.h"

namespace kivora::backend {

struct Mail {
  std::string to;
  std::string subject;  // UTF-8; encoded for the header
  std::string text;     // UTF-8 plain text, lines ending in \n
};

class Outbox {
 public:
  // An empty folder: the service has nowhere to send mail, and says so when asked to.
  explicit Outbox(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Result<void> send(const Mail& mail) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace kivora::backend
