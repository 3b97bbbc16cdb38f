#pragma once
// Whether the session an access token names is still open. A signed token stays valid until it
// expires; its session ends earlier, at sign-out or when a reused refresh token gives a thief
// away, and from then on the token is refused. The answer comes from `auth.sessions`, which
// every instance shares, and is remembered for a short while; what this instance ends itself is
// forgotten at once.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "backend/db/pool.h"
#include "common/result.h"

namespace kivora::backend {

class Sessions {
 public:
  // `remember`: how long an answer is kept (zero: every token is checked in the database).
  Sessions(Pool& pool, std::chrono::milliseconds remember) : pool_(pool), remember_(remember) {}

  // True while the session exists for this account and has not passed its end.
  Result<bool, DbError> open(const std::string& session_id, const std::string& user_id);
  // Called once sessions have been removed from the database by this instance.
  void ended(const std::string& session_id);
  void ended_for_account(const std::string& user_id);

 private:
  struct Known {
    std::string user_id;
    bool open = false;
    std::chrono::steady_clock::time_point until;
  };
  void remember(const std::string& session_id, Known known);

  Pool& pool_;
  std::chrono::milliseconds remember_;
  std::mutex mutex_;
  std::unordered_map<std::string, Known> known_;
};

}  // namespace kivora::backend
