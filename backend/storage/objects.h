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

class ObjectStore {
 public:
  ObjectStore(Pool& pool, Blobs& blobs, std::uint64_t size_limit);

  Blobs& blobs() { return blobs_; }

  Result<Bucket, StorageError> bucket(const std::string& id);
  // The smaller of the bucket's limit and the service's own.
  std::uint64_t size_limit(const Bucket& bucket) const;
  Result<void, StorageError> check_size(const Bucket& bucket, std::uint64_t size) const;
  Result<void, StorageError> check_type(const Bucket& bucket, const std::string& media_type) const;

  // Would the caller be allowed to store `name`? Nothing is kept.
  Result<void, StorageError> check_write(const Caller& caller, const Bucket& bucket,
                                         const std::string& name, bool upsert);
  // Records the object as the caller, its bytes being the blob of `version` (written already);
  // answers the object id. The blob of the version it replaces is removed after the commit.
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
  std::uint64_t size_limit_;
};

}  // namespace kivora::backend
