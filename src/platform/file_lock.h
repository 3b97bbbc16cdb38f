#pragma once
// An exclusive lock on a lock file, shared by every process of the user: flock on POSIX,
// LockFileEx on Windows. Two FileLocks on one file exclude each other also inside one process.
// The system releases a lock when its process ends, however it ends, so a lock never outlives a
// crash; the lock file itself stays (removing it could let two holders meet on two files).

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.h"

namespace kivora::platform {

class FileLock {
 public:
  // Takes the lock, waiting as long as another holder keeps it; creates the file when missing.
  static Result<FileLock> acquire(const std::filesystem::path& path);
  // Takes the lock when it is free; nullopt when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases the lock

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_;
};

}  // namespace kivora::platform
