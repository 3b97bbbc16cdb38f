#pragma once
// Rate limits kept in PostgreSQL (limits.take), so that every instance of the service charges
// the same buckets. A limit is a name, a capacity and a period; a subject is what it counts (an
// address, an account). Adding a limit is one more RateLimit and a take() where it applies.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "backend/db/pool.h"
#include "common/result.h"

namespace kivora::backend {

struct RateLimit {
  std::string name;  // the bucket family: "sign_in_per_address", ...
  int capacity = 1;  // tokens a full bucket holds
  std::chrono::seconds period{60};  // time to refill a whole bucket
};

class RateLimits {
 public:
  explicit RateLimits(Pool& pool) : pool_(pool) {}

  // Takes one token from each (limit, subject) bucket, all charged whatever the others answer,
  // so that no limit can be dodged through another; true when every one had a token.
  Result<bool, DbError> take(const std::vector<std::pair<const RateLimit*, std::string>>& charges);
  Result<bool, DbError> take(const RateLimit& limit, const std::string& subject) {
    return take({{&limit, subject}});
  }
  // Drops buckets that have filled up again.
  void forget_full_buckets();

 private:
  Pool& pool_;
};

}  // namespace kivora::backend
