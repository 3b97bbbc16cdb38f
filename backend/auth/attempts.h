#pragma once
// How often passwords may be tried: per client address and per account, each a bucket of
// attempts that refills evenly over a minute. Refused attempts cost nothing.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kivora::backend {

class AttemptLimiter {
 public:
  explicit AttemptLimiter(int per_minute) : per_minute_(per_minute) {}

  // Takes one attempt for `key`; false when its bucket is empty.
  bool take(const std::string& key);

 private:
  struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point updated;
  };
  int per_minute_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace kivora::backend
