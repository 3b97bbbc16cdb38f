// What files do on POSIX systems alone: a write cut short by the system, the listing order and
// the permission to run.

#include "platform/files.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::platform {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Counts every entry, hidden ones too, so a leftover temporary file would show.
std::size_t file_count(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

TEST(ReplaceFile, FailureKeepsTheOldFile) {
  // A file-size limit makes the write fail part-way, as a full disk would.
  TempFolder folder;
  const std::filesystem::path path = folder / "installed-games.json";
  write_text(path, "old content");
  // Forked, so the file-size limit and the ignored signal affect only the child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, writing past the limit fails with EFBIG (error 27) instead of killing
    // the child.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes against a 100'000-byte write, so the new file fails part-way.
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const Status written = replace_file(path, std::string(100'000, 'x'));
    // The child reports through its exit code alone. _exit skips this process's exit handlers and
    // destructors in the copy.
    _exit(!written && written.error() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the write did not fail as expected";
  EXPECT_EQ(read_text(path), "old content");
  EXPECT_EQ(file_count(folder.path()), 1U) << "the unfinished new file is removed";
}

TEST(FolderEntries, ListsInNameOrder) {
  TempFolder folder;
  for (const char* name : {"b.exe", "CrashReporter.exe", "a", "Game.exe", "_x", "10", "9"}) {
    write_text(folder / name, "x");
  }
  Result<std::vector<std::filesystem::path>> entries = folder_entries(folder.path());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(entry.filename().string());
  // The expected order is plain byte order: digits, then upper case, then "_", then lower case, so
  // "10" precedes "9".
  EXPECT_EQ(names, (std::vector<std::string>{"10", "9", "CrashReporter.exe", "Game.exe", "_x", "a",
                                             "b.exe"}));
}

TEST(MakeExecutable, LetsTheOwnerRunTheFile) {
  TempFolder folder;
  write_text(folder / "Game.exe", "#!/bin/sh\n");
  // 0640 becomes 0740: only the owner's execute bit is added, and the group and other bits are
  // unchanged.
  std::filesystem::permissions(folder / "Game.exe", std::filesystem::perms(0640));
  ASSERT_TRUE(make_executable(folder / "Game.exe"));
  EXPECT_EQ(std::filesystem::status(folder / "Game.exe").permissions(),
            std::filesystem::perms(0740));
}

}  // namespace
}  // namespace kivora::platform
