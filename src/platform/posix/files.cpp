/*
 * Implements the file operations with POSIX calls, each failure reported as
 * system_error_text(errno). OutputFile and PositionedFile wrap a raw descriptor in handle_, where
 * -1 means closed or moved from. Destructors and move assignment close silently, while close()
 * reports its result. Calls that a signal can interrupt are retried on EINTR, except close.
 * replace_file builds on OutputFile and temporary_sibling: it writes a fresh sibling, syncs it,
 * closes it, renames it over the target, then syncs the folder.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/system_error.h"

namespace kivora::platform {
namespace {

// Must run right after the failing call, before anything else can change errno.
kivora::Failure<std::string> system_failure() {
  return fail(system_error_text(errno));
}

// Every writer opens with O_WRONLY and O_CLOEXEC, and the caller's flags choose the mode. For
// example, O_CREAT|O_EXCL makes create_new fail with EEXIST when the file exists. The 0666 mode is
// further narrowed by the process umask.
Result<int> open_for_writing(const std::filesystem::path& path, int extra_flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | extra_flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return system_failure();
  return fd;
}

// A name beside `path` that no other writer, in this process or another, is using.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  // The process id separates processes, and the counter separates calls within this process, even
  // two in one clock tick. The clock's last six digits make a clash with an earlier process of the
  // same id unlikely. Example: pid 4123, third call, stamp ending 417305 gives
  // "save.json.4123-2-417305.tmp".
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temporary = path;
  temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(stamp % 1000000) + ".tmp";
  return temporary;
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  return OutputFile(KIVORA_TRY(open_for_writing(path, O_CREAT | O_TRUNC)));
}

Result<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
  return OutputFile(KIVORA_TRY(open_for_writing(path, O_CREAT | O_EXCL)));
}

Result<OutputFile> OutputFile::open_end(const std::filesystem::path& path) {
  return OutputFile(KIVORA_TRY(open_for_writing(path, O_APPEND)));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status OutputFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    // write may store fewer bytes than asked, so the loop goes on with the rest until the span is
    // empty.
    const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_failure();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status OutputFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return system_failure();
  return {};
}

Status OutputFile::close() {
  const int fd = static_cast<int>(handle_);
  // handle_ is cleared before closing, so the destructor never closes this descriptor a second
  // time, whatever close reports.
  handle_ = -1;
  // After close() the descriptor is gone even when it reports EINTR; retrying could close another.
  if (::close(fd) != 0 && errno != EINTR) return system_failure();
  return {};
}

Result<PositionedFile> PositionedFile::create(const std::filesystem::path& path,
                                              std::uint64_t size) {
  PositionedFile file(KIVORA_TRY(open_for_writing(path, O_CREAT | O_TRUNC)));
  // Growing a file leaves a hole: no block is taken until written.
  if (::ftruncate(static_cast<int>(file.handle_), static_cast<off_t>(size)) != 0) {
    // Returning here drops `file`, whose destructor closes the descriptor; the created, truncated
    // file stays on disk.
    return system_failure();
  }
  return file;
}

Result<PositionedFile> PositionedFile::open(const std::filesystem::path& path) {
  // Without O_TRUNC the bytes already written and the file's length are kept, so an interrupted
  // download can continue into it.
  return PositionedFile(KIVORA_TRY(open_for_writing(path, 0)));
}

PositionedFile::PositionedFile(PositionedFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

PositionedFile& PositionedFile::operator=(PositionedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

PositionedFile::~PositionedFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status PositionedFile::write_at(std::uint64_t offset, std::span<const char> bytes) {
  while (!bytes.empty()) {
    // pwrite leaves the file offset alone, so several threads can write different ranges through
    // one descriptor. A short write advances both the span and the offset.
    const ssize_t written = ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(),
                                     static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_failure();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

Status PositionedFile::close() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return system_failure();
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return system_failure();
  // Closes the descriptor on every return from the loop below, whether content or failure.
  const std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });

  std::string content;
  // Reads in 64 KiB pieces until read returns 0 at end of file; an empty file gives an empty
  // string.
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return system_failure();
    }
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

Status replace_file(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path temporary = temporary_sibling(path);
  // O_EXCL refuses a leftover name rather than writing into a file another writer may be using.
  OutputFile file = KIVORA_TRY(OutputFile::create_new(temporary));
  Status written = file.write(content);
  // Each step runs only when the previous one succeeded. Syncing before the rename ensures the new
  // name never points at content not yet on the device.
  if (written) written = file.sync();
  if (written) written = file.close();
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = system_failure();
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }

  // Makes the rename itself durable; the new content is complete either way.
  const int folder = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

Status make_executable(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return system_failure();
  // Adds only the owner's execute bit and keeps every other mode bit as stat reported it.
  if (::chmod(path.c_str(), info.st_mode | S_IXUSR) != 0) return system_failure();
  return {};
}

Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder) {
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) return system_failure();
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);

  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first is how the two are
    // told apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) return system_failure();
      break;
    }
    const std::string_view name = entry->d_name;
    // "." and ".." are dropped, so callers see only real entries.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Most Linux file systems list a folder in hash order, which differs from one copy of a folder
  // to the next; name order makes every choice that depends on the listing reproducible, as the
  // name-ordered listing of NTFS does on Windows.
  std::sort(names.begin(), names.end());

  std::vector<std::filesystem::path> entries;
  entries.reserve(names.size());
  for (const std::string& name : names) entries.push_back(folder / name);
  return entries;
}

}  // namespace kivora::platform
