/*
 * Implements FileLock with flock. Each acquire opens the lock file afresh, so every FileLock owns
 * its own open file description, and the lock lasts exactly as long as that descriptor stays open.
 * acquire blocks until the lock is free. try_acquire asks without waiting and reports a busy lock
 * as an empty optional. Both close the descriptor again on any failure. Moves hand the descriptor
 * over and leave -1 behind, which release treats as holding nothing.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace kivora::platform {
namespace {

// The file is opened read-write with O_CREAT, so a missing lock file is made. O_CLOEXEC keeps the
// descriptor, and with it the lock, out of programs started later. An open interrupted by a signal
// is retried.
Result<int> open_lock_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(system_error_text(errno));
  return fd;
}

// flock: a lock belongs to one open file description, so separate opens exclude each other.
Result<bool> lock(int fd, bool wait) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  // EWOULDBLOCK can only come with LOCK_NB: another holder has the lock, which is an answer
  // (false), not an error.
  if (!wait && errno == EWOULDBLOCK) return false;
  return fail(system_error_text(errno));
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  const int fd = KIVORA_TRY(open_lock_file(path));
  Result<bool> locked = lock(fd, true);
  if (!locked) {
    ::close(fd);
    return fail(std::move(locked).error());
  }
  return FileLock(fd);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  const int fd = KIVORA_TRY(open_lock_file(path));
  Result<bool> locked = lock(fd, false);
  if (!locked || !*locked) {
    ::close(fd);
    if (!locked) return fail(std::move(locked).error());
    return std::optional<FileLock>();
  }
  return std::optional<FileLock>(FileLock(fd));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  // With -1 left behind, the moved-from object's destructor closes nothing.
  other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  // Closing the last descriptor of the open file description drops the lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace kivora::platform
