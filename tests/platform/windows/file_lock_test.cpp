// The LockFileEx half of the file lock: held against this and other processes (a second program,
// kivora-lock-probe.exe), and released by the system when its holder dies.

#include "platform/file_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/system_error.h"
#include "platform/windows/wide.h"
#include "recording_program.h"
#include "support/temp_folder.h"

namespace kivora::platform {
namespace {

// The exit code of the lock probe run with `action` on `path`.
DWORD run_probe(const std::string& action, const std::filesystem::path& path) {
  // The probe program is looked for in the folder that holds the test programs.
  const std::filesystem::path probe = testing::test_program_folder() / "kivora-lock-probe.exe";
  // Both paths are quoted, so spaces and non-ASCII characters reach the probe as one argument
  // each. command stays a non-const wstring because CreateProcessW may write to its command-line
  // buffer.
  std::wstring command =
      L"\"" + probe.wstring() + L"\" " + to_wide(action) + L" \"" + path.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(probe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    // 99 marks a probe that could not start. The probe itself only exits 0, 1 or 2.
    return 99;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  // 99 remains if GetExitCodeProcess fails.
  DWORD exit_code = 99;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return exit_code;
}

TEST(FileLock, ExcludesOtherHoldersInThisAndOtherProcessesUntilReleased) {
  testing::TempFolder folder;
  // A lock path with spaces and non-ASCII text also exercises the quoting in run_probe.
  const std::filesystem::path path = folder / L"verrou \u00e9t\u00e9.lock";
  {
    Result<FileLock> held = FileLock::acquire(path);
    ASSERT_TRUE(held) << held.error();
    Result<std::optional<FileLock>> again = FileLock::try_acquire(path);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "a second holder in the same process";
    // Exit 0 from "try" means the probe found the lock held by this process.
    EXPECT_EQ(run_probe("try", path), 0U) << "held against another process";
  }
  // 1 means the probe found the lock free once `held` was destroyed.
  EXPECT_EQ(run_probe("try", path), 1U) << "released";
  Result<std::optional<FileLock>> released = FileLock::try_acquire(path);
  ASSERT_TRUE(released);
  EXPECT_TRUE(*released);
}

TEST(FileLock, AHolderThatDiesLeavesTheLockFree) {
  testing::TempFolder folder;
  // "crash" exits 0 after taking the lock and ending without releasing it.
  ASSERT_EQ(run_probe("crash", folder / "y.lock"), 0U);
  Result<std::optional<FileLock>> after_crash = FileLock::try_acquire(folder / "y.lock");
  ASSERT_TRUE(after_crash);
  // The lock is free after its holder died.
  EXPECT_TRUE(*after_crash);
}

TEST(FileLock, ALockFileThatCannotBeMadeGivesTheSystemsText) {
  testing::TempFolder folder;
  const Result<FileLock> nowhere = FileLock::acquire(folder / "missing/z.lock");
  ASSERT_FALSE(nowhere);
  // The expected text comes from system_error_text for the code, not from a fixed string.
  EXPECT_EQ(nowhere.error(), system_error_text(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace kivora::platform
