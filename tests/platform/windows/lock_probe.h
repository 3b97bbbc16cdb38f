#pragma once
// A second process for the file-lock tests, kivora-lock-probe.exe (lock_probe.cpp): "try" ends
// with 0 when another holder has the lock on `path`, 1 when it was free; "crash" takes the lock
// and ends without releasing it. The POSIX half forks (posix/lock_probe.h).

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/windows/wide.h"
#include "recording_program.h"

namespace kivora::testing {

inline int run_lock_probe(std::string_view action, const std::filesystem::path& path) {
  const std::filesystem::path probe = test_program_folder() / "kivora-lock-probe.exe";
  std::wstring command = L"\"" + probe.wstring() + L"\" " + platform::to_wide(action) + L" \"" +
                         path.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(probe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return 99;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 99;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}

}  // namespace kivora::testing
