#include "platform/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/system_error.h"
#include "platform/text.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::platform {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplacingAFile, CreatesOrReplacesTheWholeFileAndLeavesNothingBeside) {
  TempFolder folder;
  const std::filesystem::path path = folder / "installed-games.json";
  ASSERT_TRUE(replace_file(path, "[]"));
  ASSERT_TRUE(replace_file(path, "[\n  {}\n]"));
  EXPECT_EQ(read_text(path), "[\n  {}\n]");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"installed-games.json"});

  const Status missing_folder = replace_file(folder / "missing/installed-games.json", "[]");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), system_error_text(ERROR_PATH_NOT_FOUND));
}

TEST(ReplacingAFile, AFileHeldOpenByAnotherProgramKeepsItsContent) {
  TempFolder folder;
  const std::filesystem::path path = folder / "installed-games.json";
  write_text(path, "old content");
  // Opened without FILE_SHARE_DELETE, as an editor or a virus scanner may hold it.
  const HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status replaced = replace_file(path, "new content");
  ::CloseHandle(held);
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().ends_with(" (os error 5)") ||
              replaced.error().ends_with(" (os error 32)"))
      << replaced.error();
  EXPECT_EQ(read_text(path), "old content");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"installed-games.json"})
      << "the unfinished new file is removed";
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
  EXPECT_EQ(again.error(), system_error_text(ERROR_FILE_EXISTS));
  const Result<std::string> unreadable = read_file(folder / "none.json");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), system_error_text(ERROR_FILE_NOT_FOUND));
  const Result<std::string> a_folder = read_file(folder.path());
  ASSERT_FALSE(a_folder);
  EXPECT_EQ(a_folder.error(), system_error_text(ERROR_ACCESS_DENIED));
}

TEST(FolderEntries, ListsEveryEntryOrSaysWhyNot) {
  TempFolder folder;
  for (const char* name : {"b.exe", "Game.exe", "\xC3\xA9t\xC3\xA9", "sub/x.txt"}) {
    write_text(folder / path_from_text(name), "x");
  }
  Result<std::vector<std::filesystem::path>> entries = folder_entries(folder.path());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(path_text(entry.filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Game.exe", "b.exe", "sub", "\xC3\xA9t\xC3\xA9"}));

  const auto missing = folder_entries(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), system_error_text(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace kivora::platform
