#pragma once
// Buckets and stored objects. A row of `storage.objects` is written as the caller, so the
// storage policies decide; the bytes of each version are a blob named by a version id, written
// before the row names it; the previous version's blob is removed once the row is committed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/auth/caller.h"
#include "backend/db/pool.h"
#include "backend/storage/blobs.h"
#include "backend/storage/usage.h"
#include "common/result.h"

namespace kivora::backend {

// An answer the storage client understands: {"statusCode","error","message"}.
struct StorageError {
  int status = 500;
  std::string status_code;
  std::string error;
  std::string message;

  nlohmann::json body() const;
};

StorageError storage_error(int status, std::string status_code, std::string error,
                           std::string message);
// The answer to a request whose caller was not accepted.
StorageError caller_refusal(const CallerFailure& failure);
// An upload that the account's storage quota has no room for.
StorageError over_quota(std::uint64_t quota);
// An upload that the disk has no room for.
StorageError insufficient_storage();

struct Bucket {
  std::string id;
  bool is_public = false;
  std::optional<std::uint64_t> size_limit;
  std::vector<std::string> allowed_types;
};

struct StoredObject {
  std::string id;
  std::string version;
  std::string media_type;
  std::string cache_control;
  std::uint64_t size = 0;
};

struct ObjectContent {
  std::string media_type;     // checked essence, e.g. "image/png"
  std::string cache_control;  // checked header value
  std::uint64_t size = 0;
};

// Where an upload about to stream may go: what the account may still add (nothing for a
// visitor, who holds nothing) and, when the store keeps its bytes on this machine's disk, what
// the open resumable uploads have spoken for there.
struct UploadRoom {
  std::optional<std::uint64_t> account;
  std::optional<std::uint64_t> spoken_for;
};

class ObjectStore {
 public:
  ObjectStore(Pool& pool, Blobs& blobs, Usage& usage, std::uint64_t size_limit);

  Blobs& blobs() { return blobs_; }
  Usage& usage() { return usage_; }

  Result<Bucket, StorageError> bucket(const std::string& id);
  // The smaller of the bucket's limit and the service's own.
  std::uint64_t size_limit(const Bucket& bucket) const;
  Result<void, StorageError> check_size(const Bucket& bucket, std::uint64_t size) const;
  Result<void, StorageError> check_type(const Bucket& bucket, const std::string& media_type) const;

  // Asked before the bytes of a single-request upload of `name` arrive; store() decides.
  Result<UploadRoom, StorageError> upload_room(const Caller& caller, const Bucket& bucket,
                                               const std::string& name, bool upsert);
  // Would the caller be allowed to store `name`? Nothing is kept.
  Result<void, StorageError> check_write(const Caller& caller, const Bucket& bucket,
                                         const std::string& name, bool upsert);
  // Records the object as the caller, its bytes being the blob of `version` (written already),
  // if the caller's quota has room for it; answers the object id. The blob of the version it
  // replaces is removed after the commit.
  Result<std::string, StorageError> store(const Caller& caller, const Bucket& bucket,
                                          const std::string& name, bool upsert,
                                          const ObjectContent& content,
                                          const std::string& version);
  // Whether the caller's policies let it read the object.
  Result<bool, StorageError> readable(const Caller& caller, const std::string& bucket,
                                      const std::string& name);
  // The object, found without regard to policies (public buckets, signed addresses).
  Result<std::optional<StoredObject>, StorageError> find(const std::string& bucket,
                                                         const std::string& name);

 private:
  Result<std::string, StorageError> write(const Caller& caller, const Bucket& bucket,
                                          const std::string& name, bool upsert,
                                          const ObjectContent* content,
                                          const std::string* version);

  Pool& pool_;
  Blobs& blobs_;
  Usage& usage_;
  std::uint64_t size_limit_;
};

}  // namespace kivora::backend
