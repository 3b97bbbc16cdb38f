#pragma once
// Blobs in a bucket of an S3 store, shared by every service instance. Objects are written with
// multipart uploads once they pass one part, so that no whole file waits in memory or on disk.
// A resumable upload is an S3 multipart upload of its object's key; as S3 takes parts of at
// least 5 MiB (but the last), smaller pieces wait in a tail object, "uploads/<id>/tail-<n>",
// where n is the number the next part will have. The offset is the listed parts plus that tail,
// so any instance can tell it, and a tail left behind by a newer part counts for nothing.

#include <memory>

#include "backend/s3/client.h"
#include "backend/storage/blobs.h"

namespace kivora::backend {

class S3Blobs : public Blobs {
 public:
  explicit S3Blobs(std::unique_ptr<s3::Client> client) : client_(std::move(client)) {}

  s3::Client& client() { return *client_; }

  Status prepare() override;
  Result<std::unique_ptr<BlobWriter>> write(const std::string& key) override;
  Status read(const std::string& key, std::uint64_t first, std::uint64_t length,
              const ByteSink& sink) override;
  Result<std::optional<std::uint64_t>> size(const std::string& key) override;
  Status remove(const std::string& key) override;
  Status list(const std::string& prefix, const BlobVisitor& each) override;
  bool checks_are_costly() const override { return true; }
  std::optional<std::string> direct_address(const std::string& key, long seconds,
                                            const std::string& disposition) override;
  std::optional<std::uint64_t> free_space() override { return std::nullopt; }

  Result<std::string> begin_upload(const std::string& id, const std::string& key) override;
  Result<std::optional<std::uint64_t>> upload_offset(const UploadBytes& upload) override;
  Result<std::unique_ptr<PieceWriter>> append(const UploadBytes& upload,
                                              LeaseCheck check) override;
  Status complete_upload(const UploadBytes& upload) override;
  void discard_upload(const UploadBytes& upload) override;

 private:
  std::unique_ptr<s3::Client> client_;
};

}  // namespace kivora::backend
