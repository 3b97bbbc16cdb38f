#pragma once
// Unfinished resumable uploads: one folder per upload under the data folder, holding what the
// creation request asked for and the bytes received so far. An upload is kept until its last
// byte arrives and the object is stored.

#include <cstdint>
#include <filesystem>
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

class Uploads {
 public:
  explicit Uploads(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Status prepare_folder();
  // Gives `upload` a fresh id and records it with no bytes yet.
  Result<Upload> create(Upload upload);
  // Nothing when `id` names no upload (or is not an id at all).
  Result<Upload> find(const std::string& id) const;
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
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::set<std::string> busy_;
};

}  // namespace kivora::backend
