/*
 * Keeps blobs as plain files under one root folder. A whole object is filled by FileWriter in a
 * randomly named file in tmp/ and renamed to its key by finish(), so a half-written object never
 * shows under its key. A resumable upload grows uploads/<id>/data through FilePiece, and that
 * file's size is the upload's offset. prepare() must run first: it creates the folders the other
 * methods write into and clears tmp/.
 */
#include "backend/storage/folder_blobs.h"

#include <sys/statvfs.h>

#include <fstream>
#include <vector>

#include "backend/auth/tokens.h"

namespace kivora::backend {
namespace {

// Bytes written between two lease checks of an upload.
constexpr std::uint64_t kCheckEvery = 8u << 20;

// Carries a file's write time over to system_clock by adding the gap between the two clocks'
// current readings; a file whose time cannot be read gets the clock's epoch.
std::chrono::system_clock::time_point modified(const std::filesystem::path& path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return {};
  // No clock_cast here: the two clocks' distance now carries the time across.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      time - std::filesystem::file_time_type::clock::now() + std::chrono::system_clock::now());
}

// Owns one temporary file until finish() renames it onto target_; dropped before that, the
// destructor closes and deletes the temporary file, so nothing appears under the key.
class FileWriter : public BlobWriter {
 public:
  FileWriter(std::filesystem::path temp, std::filesystem::path target)
      : temp_(std::move(temp)), target_(std::move(target)), out_(temp_, std::ios::binary) {}
  ~FileWriter() override {
    if (finished_) return;
    out_.close();
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
  }
  Status write(std::string_view bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return fail("cannot write a file");
    return {};
  }
  // Closing flushes the buffered bytes, so a late write failure shows here, and an earlier failed
  // write() leaves the stream failed too; the rename replaces any file already at target_.
  Status finish() override {
    out_.close();
    if (!out_) return fail("cannot write a file");
    std::error_code error;
    std::filesystem::rename(temp_, target_, error);
    if (error) return fail("cannot store the file: " + error.message());
    finished_ = true;
    return {};
  }
  bool open() const { return static_cast<bool>(out_); }

 private:
  std::filesystem::path temp_;
  std::filesystem::path target_;
  std::ofstream out_;
  bool finished_ = false;
};

// Appends one request's bytes to an upload's data file; written_ starts at the file's size and
// becomes the offset that close() answers.
class FilePiece : public PieceWriter {
 public:
  FilePiece(const std::filesystem::path& path, std::uint64_t offset, LeaseCheck check)
      : out_(path, std::ios::binary | std::ios::app),
        offset_(offset),
        written_(offset),
        check_(std::move(check)) {}
  std::uint64_t offset() const override { return offset_; }
  Status write(std::string_view bytes) override {
    // The lease is asked whenever a write crosses a multiple of kCheckEvery (8 << 20, 8,388,608
    // bytes), before its bytes go out: from 8,000,000 bytes, a 500,000-byte write ends at
    // 8,500,000, so check_ runs and a failure keeps all of them out.
    if (written_ / kCheckEvery != (written_ + bytes.size()) / kCheckEvery) KIVORA_TRY(check_());
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return fail("cannot write the upload");
    written_ += bytes.size();
    return {};
  }
  // Closing flushes what the stream still buffers; the new offset is counted from the bytes
  // accepted, not read back from the file.
  Result<std::uint64_t> close() override {
    out_.close();
    if (!out_) return fail("cannot write the upload");
    return written_;
  }
  bool open() const { return static_cast<bool>(out_); }

 private:
  std::ofstream out_;
  std::uint64_t offset_;
  std::uint64_t written_;
  LeaseCheck check_;
};

}  // namespace

std::string object_key(const std::string& version) {
  return "objects/" + version;
}

Status FolderBlobs::prepare() {
  std::error_code error;
  for (const char* folder : {"objects", "tmp", "uploads"}) {
    std::filesystem::create_directories(root_ / folder, error);
    if (error) return fail("cannot create " + (root_ / folder).string() + ": " + error.message());
  }
  // Left over by an interrupted upload.
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "tmp", error)) {
    std::filesystem::remove(entry.path(), error);
  }
  return {};
}

std::filesystem::path FolderBlobs::path_of(const std::string& key) const {
  return root_ / key;
}

std::filesystem::path FolderBlobs::upload_data(const UploadBytes& upload) const {
  return root_ / "uploads" / upload.id / "data";
}

Result<std::unique_ptr<BlobWriter>> FolderBlobs::write(const std::string& key) {
  auto writer = std::make_unique<FileWriter>(root_ / "tmp" / random_token(18), path_of(key));
  if (!writer->open()) return fail("cannot write a file");
  return std::unique_ptr<BlobWriter>(std::move(writer));
}

Status FolderBlobs::read(const std::string& key, std::uint64_t first, std::uint64_t length,
                         const ByteSink& sink) {
  std::ifstream in(path_of(key), std::ios::binary);
  if (!in) return fail("cannot read " + key);
  in.seekg(static_cast<std::streamoff>(first));
  // Reads at most 256 KiB at a time, so a length of 600 KiB is handed over as 256, 256 and 88 KiB.
  // A zero length reads nothing and succeeds; a file shorter than first + length fails once a read
  // yields no bytes.
  std::vector<char> buffer(std::min<std::uint64_t>(length, 256u << 10));
  while (length > 0) {
    in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(length, buffer.size())));
    const auto got = in.gcount();
    if (got <= 0) return fail("cannot read " + key);
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return fail("the reader went away");
    }
    length -= static_cast<std::uint64_t>(got);
  }
  return {};
}

Result<std::optional<std::uint64_t>> FolderBlobs::size(const std::string& key) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path_of(key), error);
  if (error) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(size);
}

Status FolderBlobs::remove(const std::string& key) {
  std::error_code error;
  std::filesystem::remove(path_of(key), error);
  if (error) return fail("cannot remove " + key + ": " + error.message());
  return {};
}

Status FolderBlobs::list(const std::string& prefix, const BlobVisitor& each) {
  const std::size_t slash = prefix.rfind('/');
  // Walks only the folder part of the prefix: "uploads/ab" walks uploads/ and keeps keys such as
  // "uploads/abc/data"; a walk error ends the listing quietly.
  const std::filesystem::path folder = root_ / prefix.substr(0, slash == std::string::npos ? 0 : slash);
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (!entry->is_regular_file()) continue;
    const std::string key = std::filesystem::relative(entry->path(), root_).string();
    if (key.starts_with(prefix)) each(key, modified(entry->path()));
  }
  return {};
}

std::optional<std::uint64_t> FolderBlobs::free_space() {
  struct statvfs disk {};
  if (::statvfs(root_.c_str(), &disk) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

Result<std::string> FolderBlobs::begin_upload(const std::string& id, const std::string&) {
  const std::filesystem::path folder = root_ / "uploads" / id;
  std::error_code error;
  // create_directory answers false for a folder that already exists, so a reused id fails; the
  // empty data file lets upload_offset answer 0 at once.
  if (!std::filesystem::create_directory(folder, error)) return fail("cannot create an upload folder");
  std::ofstream data(folder / "data", std::ios::binary);
  if (!data) return fail("cannot create an upload folder");
  return std::string();
}

Result<std::optional<std::uint64_t>> FolderBlobs::upload_offset(const UploadBytes& upload) {
  std::error_code error;
  const auto size = std::filesystem::file_size(upload_data(upload), error);
  if (error) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(size);
}

Result<std::unique_ptr<PieceWriter>> FolderBlobs::append(const UploadBytes& upload,
                                                         LeaseCheck check) {
  auto offset = upload_offset(upload);
  if (!offset) return fail(offset.error());
  if (!*offset) return fail("the upload's bytes are gone");
  auto piece = std::make_unique<FilePiece>(upload_data(upload), **offset, std::move(check));
  if (!piece->open()) return fail("cannot write the upload");
  return std::unique_ptr<PieceWriter>(std::move(piece));
}

Status FolderBlobs::complete_upload(const UploadBytes& upload) {
  std::error_code error;
  // Done again after success, the data file is gone and the object is in place, so it succeeds
  // without work; failing to remove the upload folder afterwards is ignored.
  if (!std::filesystem::exists(upload_data(upload), error) &&
      std::filesystem::exists(path_of(upload.key), error)) {
    return {};
  }
  std::filesystem::rename(upload_data(upload), path_of(upload.key), error);
  if (error) return fail("cannot store the file: " + error.message());
  std::filesystem::remove_all(root_ / "uploads" / upload.id, error);
  return {};
}

void FolderBlobs::discard_upload(const UploadBytes& upload) {
  std::error_code ignored;
  std::filesystem::remove_all(root_ / "uploads" / upload.id, ignored);
}

}  // namespace kivora::backend
