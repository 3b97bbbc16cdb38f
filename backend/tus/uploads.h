#pragma once
// Unfinished resumable uploads: one folder per upload under the data folder, holding what the
// creation request asked for and the bytes received so far. An upload is kept until the object
// is stored, or until it has received nothing for the expiry time. Each account may hold a few
// at a time, announcing a bounded number of bytes, and no upload may announce more than the
// disk has left.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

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
};

struct UploadLimits {
  std::chrono::seconds expiry{24 * 3600};
  std::size_t max_open = 20;                 // per account
  std::uint64_t max_reserved = 10ull << 30;  // announced bytes per account
};

enum class RefusedUpload { too_many, too_large_for_account, no_space, failed };

class Uploads {
 public:
  Uploads(std::filesystem::path folder, UploadLimits limits)
      : folder_(std::move(folder)), limits_(limits) {}

  // Creates the folder, removes expired uploads and counts the others.
  Status prepare_folder();
  // Removes the uploads that have received nothing for the expiry time.
  void remove_expired();
  // Gives `upload` a fresh id and records it with no bytes yet.
  Result<Upload, RefusedUpload> create(Upload upload);
  // Nothing when `id` names no upload (or is not an id at all, or one that has expired).
  Result<Upload> find(const std::string& id);
  std::uint64_t offset(const Upload& upload) const;
  std::filesystem::path data_path(const Upload& upload) const;
  void remove(const Upload& upload);

  // One request at a time per upload.
  class Hold {
   public:
    Hold(Uploads& owner, std::string id, bool held)
        : owner_(owner), id_(std::move(id)), held_(held) {}
    Hold(Hold&& other) noexcept : owner_(other.owner_), id_(other.id_), held_(other.held_) {
      other.held_ = false;
    }
    ~Hold();
    explicit operator bool() const { return held_; }

   private:
    Uploads& owner_;
    std::string id_;
    bool held_;
  };
  Hold hold(const std::string& id);

 private:
  struct Reservation {
    std::string owner;
    std::uint64_t length = 0;
  };
  bool expired(const std::string& id) const;
  Status record(const Upload& upload);

  std::filesystem::path folder_;
  UploadLimits limits_;
  std::mutex mutex_;
  std::set<std::string> busy_;
  std::map<std::string, Reservation> open_;  // by id
};

}  // namespace kivora::backend
