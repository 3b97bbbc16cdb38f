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

std::size_t file_count(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

TEST(ReplaceFile, CreatesOrReplacesTheWholeFileAndLeavesNothingBeside) {
  TempFolder folder;
  const std::filesystem::path path = folder / "installed-games.json";
  ASSERT_TRUE(replace_file(path, "[]"));
  EXPECT_EQ(read_text(path), "[]");
  ASSERT_TRUE(replace_file(path, "[\n  {}\n]"));
  EXPECT_EQ(read_text(path), "[\n  {}\n]");
  ASSERT_TRUE(replace_file(path, ""));
  EXPECT_EQ(read_text(path), "");
  EXPECT_EQ(file_count(folder.path()), 1U);
}

TEST(ReplaceFile, FailureKeepsTheOldFile) {
  TempFolder folder;
  const Status missing_folder = replace_file(folder / "missing/installed-games.json", "[]");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "No such file or directory (os error 2)");

  // A file-size limit makes the write fail part-way, as a full disk would.
  const std::filesystem::path path = folder / "installed-games.json";
  write_text(path, "old content");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const Status written = replace_file(path, std::string(100'000, 'x'));
    _exit(!written && written.error() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the write did not fail as expected";
  EXPECT_EQ(read_text(path), "old content");
  EXPECT_EQ(file_count(folder.path()), 1U) << "the unfinished new file is removed";
}

TEST(OutputFile, WritesAndReportsSystemErrors) {
  TempFolder folder;
  Result<OutputFile> file = OutputFile::create(folder / "archive.zip");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(std::string(300'000, 'z')));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(std::filesystem::file_size(folder / "archive.zip"), 300'000U);

  const Result<OutputFile> again = OutputFile::create_new(folder / "archive.zip");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  const Result<OutputFile> in_missing = OutputFile::create(folder / "no/archive.zip");
  ASSERT_FALSE(in_missing);
  EXPECT_EQ(in_missing.error(), "No such file or directory (os error 2)");

  // Opening at the end continues a kept file; it never creates one.
  Result<OutputFile> continued = OutputFile::open_end(folder / "archive.zip");
  ASSERT_TRUE(continued);
  ASSERT_TRUE(continued->write(std::string_view("tail")));
  ASSERT_TRUE(continued->close());
  EXPECT_EQ(read_text(folder / "archive.zip"), std::string(300'000, 'z') + "tail");
  const Result<OutputFile> not_kept = OutputFile::open_end(folder / "none.zip");
  ASSERT_FALSE(not_kept);
  EXPECT_EQ(not_kept.error(), "No such file or directory (os error 2)");

  const Result<std::string> unreadable = read_file(folder / "none.json");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "No such file or directory (os error 2)");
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
  EXPECT_EQ(names, (std::vector<std::string>{"10", "9", "CrashReporter.exe", "Game.exe", "_x", "a",
                                             "b.exe"}));

  const auto missing = folder_entries(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(MakeExecutable, LetsTheOwnerRunTheFile) {
  TempFolder folder;
  write_text(folder / "Game.exe", "#!/bin/sh\n");
  std::filesystem::permissions(folder / "Game.exe", std::filesystem::perms(0640));
  ASSERT_TRUE(make_executable(folder / "Game.exe"));
  EXPECT_EQ(std::filesystem::status(folder / "Game.exe").permissions(),
            std::filesystem::perms(0740));
}

}  // namespace
}  // namespace kivora::platform
