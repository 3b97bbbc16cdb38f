// SHA-256 and the file lock: the platform services behind verified builds and the registry lock.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file_lock.h"
#include "platform/sha256.h"
#include "support/temp_folder.h"

namespace kivora::platform {
namespace {

TEST(Sha256, MatchesTheStandardVectorsWhateverThePieces) {
  const struct {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    Sha256 whole;
    whole.update(c.input);
    EXPECT_EQ(whole.hex_digest(), c.digest) << c.input.size();
    Sha256 pieces;
    // 7777 does not divide 1,000,000, so the last piece is shorter: 4,544 bytes after 128 full
    // ones. An empty input is never updated.
    for (std::size_t at = 0; at < c.input.size(); at += 7777) {
      pieces.update(std::string_view(c.input).substr(at, 7777));
    }
    EXPECT_EQ(pieces.hex_digest(), c.digest) << c.input.size();
  }
}

TEST(FileLock, ExcludesOtherHoldersInThisAndOtherProcessesUntilReleased) {
  testing::TempFolder folder;
  const std::filesystem::path path = folder / "x.lock";
  {
    Result<FileLock> held = FileLock::acquire(path);
    ASSERT_TRUE(held) << held.error();
    // A held lock makes try_acquire succeed with an empty optional rather than an error, even for
    // a second try in the same process.
    Result<std::optional<FileLock>> again = FileLock::try_acquire(path);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "a second holder in the same process";

    // The forked child tries the lock from another process. Its exit code is 0 only when the try
    // succeeded and found the lock taken.
    const pid_t child = fork();
    if (child == 0) {
      Result<std::optional<FileLock>> there = FileLock::try_acquire(path);
      // _exit ends the child without running destructors or atexit handlers that belong to the
      // parent's state.
      _exit(there && !*there ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The status counts only when the child exited normally; a signal-killed child fails this
    // check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "held against another process";
  }
  // `held` was destroyed at the end of the block above, so the lock is free again.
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
  // The child ended without releasing y.lock, yet the lock must be free once its process is gone.
  Result<std::optional<FileLock>> after_crash = FileLock::try_acquire(folder / "y.lock");
  ASSERT_TRUE(after_crash);
  EXPECT_TRUE(*after_crash);

  // acquire does not create a missing parent folder: it fails with the system's text for the
  // missing path.
  const Result<FileLock> nowhere = FileLock::acquire(folder / "missing/z.lock");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kivora::platform
