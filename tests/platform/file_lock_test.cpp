// The file lock behind the registry and the installs of one game: held against this and other
// processes (lock_probe.h), and released when its holder dies.

#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include "lock_probe.h"
#include "platform/text.h"
#include "support/temp_folder.h"
#include "system_expectations.h"

namespace kivora::platform {
namespace {

using testing::run_lock_probe;

TEST(FileLock, ExcludesOtherHoldersInThisAndOtherProcessesUntilReleased) {
  testing::TempFolder folder;
  // The name is UTF-8 passed through path_from_text, so the lock works with a non-ASCII file name
  // too.
  const std::filesystem::path path = folder / path_from_text("verrou \xC3\xA9t\xC3\xA9.lock");
  {
    Result<FileLock> held = FileLock::acquire(path);
    ASSERT_TRUE(held) << held.error();
    Result<std::optional<FileLock>> again = FileLock::try_acquire(path);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "a second holder in the same process";
    EXPECT_EQ(run_lock_probe("try", path), 0) << "held against another process";
  }
  EXPECT_EQ(run_lock_probe("try", path), 1) << "released";
  Result<std::optional<FileLock>> released = FileLock::try_acquire(path);
  ASSERT_TRUE(released);
  EXPECT_TRUE(*released);
}

TEST(FileLock, AHolderThatDiesLeavesTheLockFree) {
  testing::TempFolder folder;
  // The "crash" probe takes the lock and exits without releasing it. A 0 only says it got the
  // lock.
  ASSERT_EQ(run_lock_probe("crash", folder / "y.lock"), 0);
  Result<std::optional<FileLock>> after_crash = FileLock::try_acquire(folder / "y.lock");
  ASSERT_TRUE(after_crash);
  EXPECT_TRUE(*after_crash);
}

TEST(FileLock, ALockFileThatCannotBeMadeGivesTheSystemsText) {
  testing::TempFolder folder;
  // The parent folder does not exist, so the lock file cannot be created.
  const Result<FileLock> nowhere = FileLock::acquire(folder / "missing/z.lock");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), testing::missing_folder_text);
}

}  // namespace
}  // namespace kivora::platform
