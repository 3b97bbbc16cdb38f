// The file lock behind the registry and the installs of one game: held against this and other
// processes, and released when its holder dies.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "support/temp_folder.h"

namespace kivora::platform {
namespace {

TEST(FileLock, ExcludesOtherHoldersInThisAndOtherProcessesUntilReleased) {
  testing::TempFolder folder;
  const std::filesystem::path path = folder / "x.lock";
  {
    Result<FileLock> held = FileLock::acquire(path);
    ASSERT_TRUE(held) << held.error();
    Result<std::optional<FileLock>> again = FileLock::try_acquire(path);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "a second holder in the same process";

    const pid_t child = fork();
    if (child == 0) {
      Result<std::optional<FileLock>> there = FileLock::try_acquire(path);
      _exit(there && !*there ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "held against another process";
  }
  Result<std::optional<FileLock>> released = FileLock::try_acquire(path);
  ASSERT_TRUE(released);
  EXPECT_TRUE(*released);

  // A holder that dies without releasing leaves the lock free.
  const pid_t child = fork();
  if (child == 0) {
    Result<FileLock> held = FileLock::acquire(folder / "y.lock");
    _exit(held ? 0 : 1);  // no destructor runs
  }
  int status = 0;
  waitpid(child, &status, 0);
  Result<std::optional<FileLock>> after_crash = FileLock::try_acquire(folder / "y.lock");
  ASSERT_TRUE(after_crash);
  EXPECT_TRUE(*after_crash);

  const Result<FileLock> nowhere = FileLock::acquire(folder / "missing/z.lock");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kivora::platform
