/*
 * Keeps an exclusive LockFileEx lock on a lock file, which is created when it is absent. The lock
 * lasts as long as a FileLock owns the handle. acquire blocks until the lock is free; try_acquire
 * answers an empty optional when another handle holds it. Closing the handle, on destruction or
 * assignment, gives the lock up.
 */
#include "platform/file_lock.h"

#include <windows.h>

#include "platform/system_error.h"

namespace kivora::platform {
namespace {

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

Result<HANDLE> open_lock_file(const std::filesystem::path& path) {
  // Full sharing lets every contender open the file, so the byte-range lock alone decides who
  // holds it.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(system_error_text(last_error()));
  return file;
}

// LockFileEx: a lock belongs to one handle, so separate opens exclude each other. The whole
// possible range is locked; no data is ever read or written through it.
Result<bool> lock(HANDLE file, bool wait) {
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (::LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &at)) return true;
  const DWORD error = ::GetLastError();
  // Only an attempt that does not wait and meets another holder answers false. Every other failure
  // is an error.
  if (!wait && error == ERROR_LOCK_VIOLATION) return false;
  return fail(system_error_text(static_cast<int>(error)));
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  const HANDLE file = KIVORA_TRY(open_lock_file(path));
  Result<bool> locked = lock(file, true);
  // The handle is closed on failure so that no opened lock file is left behind.
  if (!locked) {
    ::CloseHandle(file);
    return fail(std::move(locked).error());
  }
  return FileLock(reinterpret_cast<std::intptr_t>(file));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  const HANDLE file = KIVORA_TRY(open_lock_file(path));
  Result<bool> locked = lock(file, false);
  // A refusal and an error both close the handle first. Only an error is reported as a failure.
  if (!locked || !*locked) {
    ::CloseHandle(file);
    if (!locked) return fail(std::move(locked).error());
    return std::optional<FileLock>();
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(file)));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
  // The moved-from object holds INVALID_HANDLE_VALUE, so its destructor closes nothing.
  other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Our own lock is given up before we take over the other object's handle.
    release();
    handle_ = other.handle_;
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

void FileLock::release() {
  // Closing the handle releases its lock.
  if (handle_of(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(handle_of(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

}  // namespace kivora::platform
