#pragma once
// Unfinished resumable uploads: a row each in storage.resumable_uploads, shared by every service
// instance, with the bytes in the blob store. An upload is kept until the object is stored, or
// until it has received nothing for the expiry time. One request at a time appends, holding a
// lease on the row that it renews while bytes arrive; a lease left by a stopped instance lapses.
// Each account may hold a few uploads at a time, announcing a bounded number of bytes that its
// storage quota must have room for, and where the blobs share a disk, no upload may announce
// more than the disk has left.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>

#include "backend/db/pool.h"
#include "backend/storage/blobs.h"
#include "backend/storage/usage.h"
#include "common/result.h"

namespace kivora::backend {

struct Upload {
  std::string id;
  std::string bucket;
  std::string name;
  std::string media_type;
  std::string cache_control;
  std::string owner;  // the account id, empty for a visitor
  bool upsert = false;
  std::uint64_t length = 0;
  std::string version;    // of the object it becomes
  std::string multipart;  // the blob store's own upload id

  UploadBytes bytes() const { return UploadBytes{id, object_key(version), multipart}; }
};

struct UploadLimits {
  std::chrono::seconds expiry{24 * 3600};
  std::size_t max_open = 20;                 // per account
  std::uint64_t max_reserved = 10ull << 30;  // announced bytes per account
  std::chrono::seconds lease{30};            // renewed while bytes arrive
};

enum class RefusedUpload { too_many, too_large_for_account, over_quota, no_space, failed };

class Uploads {
 public:
  Uploads(Pool& pool, Blobs& blobs, Usage& usage, UploadLimits limits)
      : pool_(pool), blobs_(blobs), usage_(usage), limits_(limits) {}

  Blobs& blobs() { return blobs_; }
  std::uint64_t quota() const { return usage_.quota(); }

  // Gives `upload` a fresh id and version and records it with no bytes yet.
  Result<Upload, RefusedUpload> create(Upload upload);
  // Nothing when `id` names no upload (or is not an id at all, or one that has expired).
  Result<std::optional<Upload>> find(const std::string& id);
  // Nothing when the upload's bytes are gone; its length once they are assembled.
  Result<std::optional<std::uint64_t>> offset(const Upload& upload);
  // Forgets the upload and its bytes.
  void remove(const Upload& upload);

  // The right to change one upload, until it is dropped or lapses.
  class Lease {
   public:
    Lease(Uploads& owner, std::string id, std::string token)
        : owner_(&owner), id_(std::move(id)), token_(std::move(token)) {}
    Lease(Lease&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_), token_(other.token_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    // Extends the lease; fails when it lapsed and another request took the upload.
    Status renew();
    // The upload is gone: nothing to hand back.
    void forget() { owner_ = nullptr; }

   private:
    Uploads* owner_;
    std::string id_;
    std::string token_;
  };
  // Nothing while another request holds the upload.
  Result<std::optional<Lease>> lease(const std::string& id);

  // Removes the uploads that have received nothing for the expiry time, and (at most once per
  // `grace`) the blobs that no row names once they are older than `grace`. Among instances, one
  // at a time does it.
  void sweep(std::chrono::seconds grace);

 private:
  Pool& pool_;
  Blobs& blobs_;
  Usage& usage_;
  UploadLimits limits_;
  std::chrono::steady_clock::time_point next_orphan_sweep_ = std::chrono::steady_clock::now();
};

}  // namespace kivora::backend
