/*
 * Starts and watches Windows processes: it launches a program file with a working folder, runs a
 * program found on PATH and waits for its exit code, launches one from PATH without waiting, and
 * reports which folders hold the image of a running process. StartedProgram keeps the process
 * handle as an integer, with -1 meaning none; a move leaves the source at -1, so only one object
 * closes the handle. Its wait() can be cut short through a stop token, and it releases the handle
 * only once an exit code has been read. Programs named without a path are looked up only in the
 * PATH folders, with ".exe" appended, and CreateProcessW is then given the full path that was
 * found.
 */
#include "platform/process.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/system_error.h"
#include "platform/windows/wide.h"
#include "platform/windows_command_line.h"

namespace kivora::platform {
namespace {

// Must be called right after the failing call, before anything else can overwrite the thread's
// last error.
kivora::Failure<std::string> system_failure() {
  return fail(system_error_text(static_cast<int>(::GetLastError())));
}

// The program's path found in the folders of PATH, as "<folder>\\<program>.exe"; nullopt when no
// folder has it. The current folder is deliberately not searched: a program planted there must not
// be run.
std::optional<std::wstring> find_in_path(const std::wstring& program) {
  // The first call reports the size including the terminating null; the second returns the length
  // without it, so the resize drops the null.
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::size_t start = 0;
  // The loop runs one step past the last ';' so that the final entry is read: "C:\a;D:\b" (9
  // characters) yields "C:\a", then "D:\b", then start becomes 10 and the loop ends.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(L';', start), path.size());
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    // Empty entries, as in ";;" or a trailing ';', are skipped.
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / (program + L".exe");
    const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
    // A directory named like the program is passed over.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return candidate.native();
    }
  }
  return std::nullopt;
}

}  // namespace

StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : process_(std::exchange(other.process_, -1)), handle_(std::exchange(other.handle_, -1)) {}

StartedProgram& StartedProgram::operator=(StartedProgram&& other) noexcept {
  if (this != &other) {
    release();
    process_ = std::exchange(other.process_, -1);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

StartedProgram::~StartedProgram() {
  release();
}

// Marks the handle as -1, so a second call, as from the destructor after wait(), does nothing.
void StartedProgram::release() {
  if (process_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(process_));
  process_ = -1;
}

std::optional<ProgramEnd> StartedProgram::wait(std::stop_token stop) {
  if (process_ == -1) return std::nullopt;
  const HANDLE woken = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (woken == nullptr) return std::nullopt;
  std::optional<ProgramEnd> end;
  {
    const std::stop_callback on_stop(stop, [woken] { ::SetEvent(woken); });
    const HANDLE handles[2] = {reinterpret_cast<HANDLE>(process_), woken};
    DWORD exit_code = 0;
    // Index 0 means the process ended. A stop or a failed wait leaves end empty and the handle
    // open, so wait() can be called again.
    if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(handles[0], &exit_code)) {
      end = ProgramEnd{exit_code, 0};
    }
  }
  ::CloseHandle(woken);
  if (end) release();
  return end;
}

Result<StartedProgram> start_program(const std::filesystem::path& program,
                                     const std::filesystem::path& working_folder) {
  // The command line holds only the quoted program path. CreateProcessW may write into this
  // buffer, so it cannot be const.
  std::wstring command_line = to_wide(windows_command_line(path_text(program), {}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        working_folder.c_str(), &startup, &process)) {
    return system_failure();
  }
  ::CloseHandle(process.hThread);
  // The thread handle is not needed; only the process handle is kept.
  return StartedProgram(reinterpret_cast<std::intptr_t>(process.hProcess), -1);
}

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
  // The command line names the program as given, while the file that is run is the one found on
  // PATH.
  const std::optional<std::wstring> executable = find_in_path(to_wide(program));
  if (!executable) return fail(system_error_text(ERROR_FILE_NOT_FOUND));
  std::wstring command_line = to_wide(windows_command_line(program, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(executable->c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &process)) {
    return system_failure();
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  const BOOL known = ::GetExitCodeProcess(process.hProcess, &exit_code);
  ::CloseHandle(process.hProcess);
  if (!known) return system_failure();
  return static_cast<int>(exit_code);
}

Status start_from_path(const std::string& program, const std::vector<std::string>& arguments) {
  const std::optional<std::wstring> executable = find_in_path(to_wide(program));
  if (!executable) return fail(system_error_text(ERROR_FILE_NOT_FOUND));
  std::wstring command_line = to_wide(windows_command_line(program, arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The program runs on unwatched: no handles are inherited, and both of its handles are closed at
  // once.
  if (!::CreateProcessW(executable->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
    return system_failure();
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

Result<std::vector<bool>> programs_running_in(const std::vector<std::filesystem::path>& folders) {
  // Each folder as the system spells full paths, compared without regard to letter case.
  std::vector<std::wstring> prefixes;
  for (const std::filesystem::path& folder : folders) {
    std::error_code unknown;
    // Errors are ignored here. Trailing backslashes are trimmed except on a root, so "C:\Games\"
    // becomes "C:\Games" while "C:\" stays.
    std::wstring full = std::filesystem::absolute(folder, unknown).lexically_normal().native();
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    prefixes.push_back(std::move(full));
  }
  // With the folder "C:\Games", the path "C:\Games\x.exe" matches because the next character is
  // '\', but "C:\GamesOld\x.exe" does not. A root such as "C:\" ends in '\', so every path on that
  // drive matches. An empty folder matches nothing.
  const auto lies_in = [](const std::wstring& path, const std::wstring& folder) {
    if (folder.empty() || path.size() < folder.size()) return false;
    // The final TRUE makes the comparison ignore letter case.
    if (::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                               static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL) {
      return false;
    }
    return path.size() == folder.size() || path[folder.size()] == L'\\' || folder.back() == L'\\';
  };

  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return system_failure();
  std::vector<bool> running(folders.size(), false);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    // Skips this process and process 0, which has no image.
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    // Processes of other users (and the system's) cannot be opened: none of them is a game of ours.
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    // Room for the longest path Windows allows. On return, size holds the characters written,
    // without the null.
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    const BOOL named = ::QueryFullProcessImageNameW(process, 0, image.data(), &size);
    ::CloseHandle(process);
    if (!named) continue;
    image.resize(size);
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
      // Nested folders can each be marked by the same process.
      if (lies_in(image, prefixes[i])) running[i] = true;
    }
  }
  ::CloseHandle(snapshot);
  return running;
}

}  // namespace kivora::platform
