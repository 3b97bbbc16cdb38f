#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/system_error.h"
#include "platform/windows/wide.h"
#include "platform/windows_command_line.h"

namespace kivora::platform {
namespace {

kivora::Failure<std::string> system_failure() {
  return fail(system_error_text(static_cast<int>(::GetLastError())));
}

// The program's path found in the folders of PATH, as "<folder>\\<program>.exe"; nullopt when no
// folder has it. The current folder is deliberately not searched: a program planted there must not
// be run.
std::optional<std::wstring> find_in_path(const std::wstring& program) {
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(L';', start), path.size());
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / (program + L".exe");
    const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return candidate.native();
    }
  }
  return std::nullopt;
}

}  // namespace

Status start_detached(const std::filesystem::path& program,
                      const std::filesystem::path& working_folder) {
  std::wstring command_line = to_wide(windows_command_line(path_text(program), {}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        working_folder.c_str(), &startup, &process)) {
    return system_failure();
  }
  // Released at once: the game runs on its own and is never waited for.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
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

}  // namespace kivora::platform
