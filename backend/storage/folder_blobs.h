/*
 * Declares the folder-backed Blobs; every path it touches is built from root_, by path_of as
 * root_/key and by upload_data as root_/uploads/<id>/data.
 */
#pragma once
// Blobs in a folder of this machine: objects/<version> files, written in tmp/ and renamed into
// place; an upload appends to uploads/<id>/data. One service instance per folder.

#include <filesystem>

#include "backend/storage/blobs.h"

namespace kivora::backend {

class FolderBlobs : public Blobs {
 public:
  // The root is kept as given; prepare() must create its folders before any write.
  explicit FolderBlobs(std::filesystem::path root) : root_(std::move(root)) {}

  Status prepare() override;
  Result<std::unique_ptr<BlobWriter>> write(const std::string& key) override;
  Status read(const std::string& key, std::uint64_t first, std::uint64_t length,
              const ByteSink& sink) override;
  Result<std::optional<std::uint64_t>> size(const std::string& key) override;
  Status remove(const std::string& key) override;
  Status list(const std::string& prefix, const BlobVisitor& each) override;
  // Asking a folder for a file's size costs no request, so find() checks the file behind every row
  // instead of trusting the row's size.
  bool checks_are_costly() const override { return false; }
  // A folder has no address clients can fetch from, so its bytes are always served through read().
  std::optional<std::string> direct_address(const std::string&, long,
                                            const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::uint64_t> free_space() override;

  Result<std::string> begin_upload(const std::string& id, const std::string& key) override;
  Result<std::optional<std::uint64_t>> upload_offset(const UploadBytes& upload) override;
  Result<std::unique_ptr<PieceWriter>> append(const UploadBytes& upload,
                                              LeaseCheck check) override;
  Status complete_upload(const UploadBytes& upload) override;
  void discard_upload(const UploadBytes& upload) override;

 private:
  std::filesystem::path path_of(const std::string& key) const;
  std::filesystem::path upload_data(const UploadBytes& upload) const;

  std::filesystem::path root_;
};

}  // namespace kivora::backend
