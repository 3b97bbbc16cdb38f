#pragma once
// What accounts hold, and what the disk can still take. An account holds the bytes of the
// objects it owns and the lengths its unfinished resumable uploads announce; together they stay
// within its quota. What holds is counted and what is added is recorded in one transaction
// under a lock per account, which every instance takes, so that two uploads never both fit into
// the same room. Where the blobs live on this machine's disk, what the open uploads announced and
// have not received yet is spoken for.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "backend/db/pool.h"
#include "backend/storage/blobs.h"
#include "common/result.h"

namespace kivora::backend {

class Usage {
 public:
  Usage(Blobs& blobs, std::uint64_t quota, std::chrono::seconds upload_expiry)
      : blobs_(blobs), quota_(quota), upload_expiry_(upload_expiry) {}

  std::uint64_t quota() const { return quota_; }

  // Holds the account's lock until the transaction open on `connection` ends.
  Result<void, DbError> lock_account(Connection& connection, const std::string& owner);

  // What leaves the count: the object a write replaces, the upload that becomes it.
  struct Leaving {
    std::string bucket;
    std::string name;     // "" when no object is replaced
    std::string version;  // of the upload being stored; "" when none
  };
  // Bytes the account holds, leaving out `leaving`.
  Result<std::uint64_t, DbError> held(Connection& connection, const std::string& owner,
                                      const Leaving& leaving);
  // What the account may still add; an account's quota is all a new upload may take.
  Result<std::uint64_t, DbError> room(Connection& connection, const std::string& owner,
                                      const Leaving& leaving);

  // Bytes the open uploads (but `except_upload`) announced and have not received yet; nothing
  // when the store keeps no bytes on this machine's disk.
  Result<std::optional<std::uint64_t>> spoken_for(Connection& connection,
                                                  const std::string& except_upload = "");
  // Free bytes of the disk now; nothing when there is no disk to watch.
  std::optional<std::uint64_t> free_space() { return blobs_.free_space(); }

 private:
  Blobs& blobs_;
  std::uint64_t quota_;
  std::chrono::seconds upload_expiry_;
};

}  // namespace kivora::backend
