#pragma once
// Where the bytes of stored objects and of unfinished resumable uploads live: a folder of this
// machine (FolderBlobs) or a bucket of an S3 store (S3Blobs), which several service instances can
// share. Rows in the database say which blobs are live; a blob is written whole under a fresh key
// before its row names it, and removed once no committed row does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kivora::backend {

// A blob being written: bytes arrive in order; finish() makes it readable under its key, and a
// writer dropped before that leaves nothing.
class BlobWriter {
 public:
  virtual ~BlobWriter() = default;
  virtual Status write(std::string_view bytes) = 0;
  virtual Status finish() = 0;
};

// The bytes of one unfinished resumable upload.
struct UploadBytes {
  std::string id;         // the upload's id
  std::string key;        // where the finished object goes
  std::string multipart;  // the store's own upload id, when it has one
};

// One request's bytes appended to an upload, from the offset it was opened at.
class PieceWriter {
 public:
  virtual ~PieceWriter() = default;
  // Where this piece starts: every byte before it is durable.
  virtual std::uint64_t offset() const = 0;
  virtual Status write(std::string_view bytes) = 0;
  // Makes what arrived durable (after an interrupted body too); answers the new offset.
  virtual Result<std::uint64_t> close() = 0;
};

using BlobVisitor =
    std::function<void(const std::string& key, std::chrono::system_clock::time_point modified)>;
using ByteSink = std::function<bool(std::string_view)>;
// Called before bytes become durable; a failure stops the piece (the upload is someone else's).
using LeaseCheck = std::function<Status()>;

class Blobs {
 public:
  virtual ~Blobs() = default;

  virtual Status prepare() = 0;

  virtual Result<std::unique_ptr<BlobWriter>> write(const std::string& key) = 0;
  // Hands bytes [first, first + length) to `sink`.
  virtual Status read(const std::string& key, std::uint64_t first, std::uint64_t length,
                      const ByteSink& sink) = 0;
  // Nothing when there is no such blob.
  virtual Result<std::optional<std::uint64_t>> size(const std::string& key) = 0;
  virtual Status remove(const std::string& key) = 0;
  // Blobs whose keys start with `prefix`.
  virtual Status list(const std::string& prefix, const BlobVisitor& each) = 0;
  // Whether a row's size can be trusted without asking the store (which costs a request).
  virtual bool checks_are_costly() const = 0;
  // A short-lived address that lets a client fetch the blob from the store itself.
  virtual std::optional<std::string> direct_address(const std::string& key, long seconds,
                                                    const std::string& disposition) = 0;
  // Free bytes where uploads land; nothing when the store has no such bound to watch.
  virtual std::optional<std::uint64_t> free_space() = 0;

  // Starts an upload bound for `key`; answers the store's own upload id ("" when none).
  virtual Result<std::string> begin_upload(const std::string& id, const std::string& key) = 0;
  // Nothing when the upload's bytes are gone.
  virtual Result<std::optional<std::uint64_t>> upload_offset(const UploadBytes& upload) = 0;
  virtual Result<std::unique_ptr<PieceWriter>> append(const UploadBytes& upload,
                                                      LeaseCheck check) = 0;
  // Assembles the upload into the blob of its key. Done again after success, it succeeds.
  virtual Status complete_upload(const UploadBytes& upload) = 0;
  virtual void discard_upload(const UploadBytes& upload) = 0;
};

// Keys: every object version is "objects/<version>"; an upload keeps its own under
// "uploads/<id>/".
std::string object_key(const std::string& version);

}  // namespace kivora::backend
