/*
 * A token bucket per key: each bucket starts full with per_minute_ tokens and regains
 * per_minute_/60 tokens per second up to that cap. Each successful take spends one token. A single
 * mutex guards the shared map.
 */
#include "backend/auth/attempts.h"

#include <algorithm>

namespace kivora::backend {

bool AttemptLimiter::take(const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Full buckets hold nothing worth keeping; dropping them bounds the table.
  if (buckets_.size() > 100000) {
    std::erase_if(buckets_, [&](const auto& item) {
      return now - item.second.updated > std::chrono::minutes(1);
    });
  }
  auto [found, created] = buckets_.try_emplace(key, Bucket{double(per_minute_), now});
  Bucket& bucket = found->second;
  const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
  // For example, with per_minute_ at 6, an empty bucket holds 20 × 6 / 60 = 2 tokens after 20 s.
  bucket.tokens = std::min<double>(per_minute_, bucket.tokens + elapsed * per_minute_ / 60.0);
  bucket.updated = now;
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

}  // namespace kivora::backend
