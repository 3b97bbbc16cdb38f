/*
 * Covers file work on Windows. OutputFile writes in sequence; PositionedFile writes at given
 * offsets into a file sized up front; read_file reads a whole file; replace_file writes a
 * temporary file and moves it over the target; folder_entries lists a folder. Each wrapper owns
 * one HANDLE stored as an intptr_t, uses INVALID_HANDLE_VALUE to mean "none", and closes the
 * handle on destruction or assignment.
 */
#include "platform/files.h"

#include <windows.h>
#include <winioctl.h>

#include <atomic>

#include "platform/system_error.h"
#include "platform/windows/wide.h"

namespace kivora::platform {
namespace {

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Must be called right after the failed call, before another call can overwrite GetLastError.
kivora::Failure<std::string> system_failure() {
  return fail(system_error_text(static_cast<int>(::GetLastError())));
}

Result<std::intptr_t> open_for_writing(const std::filesystem::path& path, DWORD disposition) {
  // Others may read the file while it is open, but they may not write to it or delete it.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return system_failure();
  return reinterpret_cast<std::intptr_t>(file);
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  // CREATE_ALWAYS empties a file that already exists.
  return OutputFile(KIVORA_TRY(open_for_writing(path, CREATE_ALWAYS)));
}

Result<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
  // CREATE_NEW fails when the file already exists.
  return OutputFile(KIVORA_TRY(open_for_writing(path, CREATE_NEW)));
}

Result<OutputFile> OutputFile::open_end(const std::filesystem::path& path) {
  const std::intptr_t handle = KIVORA_TRY(open_for_writing(path, OPEN_EXISTING));
  // The handle is wrapped first, so it is closed even when the seek below fails.
  OutputFile file(handle);
  // A zero distance from FILE_END puts the pointer at the end, so later writes append.
  if (!::SetFilePointerEx(handle_of(handle), LARGE_INTEGER{}, nullptr, FILE_END)) {
    return system_failure();
  }
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (handle_of(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(handle_of(handle_));
    handle_ = other.handle_;
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_of(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(handle_of(handle_));
}

Status OutputFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so data goes in pieces of at most 2^30 bytes. For example, 3
    // GiB takes three calls.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), bytes.data(), chunk, &written, nullptr)) {
      return system_failure();
    }
    // After a short write, the rest goes round the loop again.
    bytes = bytes.subspan(written);
  }
  return {};
}

Status OutputFile::sync() {
  if (!::FlushFileBuffers(handle_of(handle_))) return system_failure();
  return {};
}

Status OutputFile::close() {
  const HANDLE file = handle_of(handle_);
  // The handle is cleared before closing, so the destructor never closes it a second time, even
  // when CloseHandle fails.
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  if (!::CloseHandle(file)) return system_failure();
  return {};
}

Result<PositionedFile> PositionedFile::create(const std::filesystem::path& path,
                                              std::uint64_t size) {
  // Sharing for writing lets other handles write to the same file at the same time.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return system_failure();
  PositionedFile file(reinterpret_cast<std::intptr_t>(handle));
  // Without the sparse mark, NTFS fills everything before a write with zeros first. A file system
  // without sparse files still works, only slower.
  DWORD returned = 0;
  ::DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  // Moving the pointer to size and ending the file there gives it its final length at once. A size
  // of 0 leaves the file empty.
  if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
    return system_failure();
  }
  return file;
}

Result<PositionedFile> PositionedFile::open(const std::filesystem::path& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return system_failure();
  return PositionedFile(reinterpret_cast<std::intptr_t>(handle));
}

PositionedFile::PositionedFile(PositionedFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

PositionedFile& PositionedFile::operator=(PositionedFile&& other) noexcept {
  if (this != &other) {
    if (handle_of(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(handle_of(handle_));
    handle_ = other.handle_;
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
  return *this;
}

PositionedFile::~PositionedFile() {
  if (handle_of(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(handle_of(handle_));
}

Status PositionedFile::write_at(std::uint64_t offset, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    // An offset given with each write: writers on other threads move no shared file pointer.
    OVERLAPPED at{};
    // The 64-bit offset is split into halves. For example, 0x100000010 gives OffsetHigh 1 and
    // Offset 0x10.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), bytes.data(), chunk, &written, &at)) {
      return system_failure();
    }
    bytes = bytes.subspan(written);
    // The offset moves on by what was actually written, so the next piece follows straight after
    // it.
    offset += written;
  }
  return {};
}

Status PositionedFile::close() {
  const HANDLE file = handle_of(handle_);
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  if (!::CloseHandle(file)) return system_failure();
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return system_failure();
  std::string content;
  // Reads in 64 KiB pieces until ReadFile reports 0 bytes, which marks the end of the file.
  char buffer[65536];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &count, nullptr)) {
      // The error is captured before CloseHandle, which could change the last error.
      const auto failure = system_failure();
      ::CloseHandle(file);
      return failure;
    }
    if (count == 0) break;
    content.append(buffer, count);
  }
  ::CloseHandle(file);
  return content;
}

Status replace_file(const std::filesystem::path& path, std::string_view content) {
  // All threads share one counter, so each call in this process gets its own number.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = path;
  // The name adds the process id, the counter and the milliseconds modulo 1000000, as in
  // save.json.4120-0-52311.tmp. The process id and counter keep writers in other processes and on
  // other threads apart.
  temporary += L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) +
               L"-" + std::to_wstring(::GetTickCount64() % 1000000) + L".tmp";

  // A temporary that already exists makes this fail rather than be overwritten.
  OutputFile created = KIVORA_TRY(OutputFile::create_new(temporary));
  Status written = created.write(content);
  // Each step runs only after the one before it succeeded. Syncing before the move puts the
  // content on disk before it appears under path.
  if (written) written = created.sync();
  if (written) written = created.close();
  if (written && !::MoveFileExW(temporary.c_str(), path.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = system_failure();
  }
  // On any failure the temporary is deleted, and the file at path keeps its old content.
  if (!written) ::DeleteFileW(temporary.c_str());
  return written;
}

// Windows has no executable permission bit, so there is nothing to do.
Status make_executable(const std::filesystem::path&) {
  return {};
}

Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder) {
  // Listed by the system itself, in its order (name order on NTFS), with its error texts.
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return system_failure();
  std::vector<std::filesystem::path> entries;
  do {
    const std::wstring_view name = found.cFileName;
    // The . and .. entries are left out, so every path returned names a real child.
    if (name != L"." && name != L"..") entries.push_back(folder / found.cFileName);
  } while (::FindNextFileW(search, &found));
  // GetLastError is read before FindClose. Only ERROR_NO_MORE_FILES means the listing ended
  // normally.
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return fail(system_error_text(static_cast<int>(error)));
  return entries;
}

}  // namespace kivora::platform
