// Files through the system's own calls: replaced whole, written, read and listed, with the
// system's texts for what fails. How a write is made to fail part-way, and what one system alone
// has, are in posix/ and windows/.

#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "system_expectations.h"

namespace kivora::platform {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Sorted, so comparisons do not depend on the system's listing order. path_text keeps non-ASCII
// names readable.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(path_text(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFile, CreatesOrReplacesTheWholeFileAndLeavesNothingBeside) {
  TempFolder folder;
  const std::filesystem::path path = folder / "installed-games.json";
  // Creation, a longer replacement and an empty one each leave exactly the new content.
  ASSERT_TRUE(replace_file(path, "[]"));
  EXPECT_EQ(read_text(path), "[]");
  ASSERT_TRUE(replace_file(path, "[\n  {}\n]"));
  EXPECT_EQ(read_text(path), "[\n  {}\n]");
  ASSERT_TRUE(replace_file(path, ""));
  EXPECT_EQ(read_text(path), "");
  // Only the target remains, so no temporary file is left beside it.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"installed-games.json"});

  const Status missing_folder = replace_file(folder / "missing/installed-games.json", "[]");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), testing::missing_folder_text);
}

TEST(OutputFile, WritesAndReportsSystemErrors) {
  TempFolder folder;
  Result<OutputFile> file = OutputFile::create(folder / "archive.zip");
  ASSERT_TRUE(file);
  // 300'000 bytes is well past the 4096-byte stack buffer of any single small write.
  ASSERT_TRUE(file->write(std::string(300'000, 'z')));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(std::filesystem::file_size(folder / "archive.zip"), 300'000U);

  // create_new refuses a file that already exists, where create above made a new one.
  const Result<OutputFile> again = OutputFile::create_new(folder / "archive.zip");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), testing::file_exists_text);
  const Result<OutputFile> in_missing = OutputFile::create(folder / "no/archive.zip");
  ASSERT_FALSE(in_missing);
  EXPECT_EQ(in_missing.error(), testing::missing_folder_text);

  // Opening at the end continues a kept file; it never creates one.
  Result<OutputFile> continued = OutputFile::open_end(folder / "archive.zip");
  ASSERT_TRUE(continued);
  ASSERT_TRUE(continued->write(std::string_view("tail")));
  ASSERT_TRUE(continued->close());
  EXPECT_EQ(read_text(folder / "archive.zip"), std::string(300'000, 'z') + "tail");
  const Result<OutputFile> not_kept = OutputFile::open_end(folder / "none.zip");
  ASSERT_FALSE(not_kept);
  EXPECT_EQ(not_kept.error(), testing::missing_file_text);

  // A missing file and a folder each give their own system text.
  const Result<std::string> unreadable = read_file(folder / "none.json");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), testing::missing_file_text);
  const Result<std::string> a_folder = read_file(folder.path());
  ASSERT_FALSE(a_folder);
  EXPECT_EQ(a_folder.error(), testing::folder_read_as_file_text);
}

TEST(FolderEntries, ListsEveryEntryOrSaysWhyNot) {
  TempFolder folder;
  // "sub/x.txt" also creates the folder "sub". The listing shows "sub" but not "x.txt", so
  // folder_entries does not descend.
  for (const char* name : {"b.exe", "CrashReporter.exe", "a", "Game.exe", "_x", "10", "9",
                           "\xC3\xA9t\xC3\xA9", "sub/x.txt"}) {
    write_text(folder / path_from_text(name), "x");
  }
  Result<std::vector<std::filesystem::path>> entries = folder_entries(folder.path());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(path_text(entry.filename()));
  // Sorted here, since listing order is checked only on POSIX. Byte order puts "10" before "9",
  // upper case before "_" before lower case, and the UTF-8 "été" last.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"10", "9", "CrashReporter.exe", "Game.exe", "_x", "a",
                                             "b.exe", "sub", "\xC3\xA9t\xC3\xA9"}));

  const auto missing = folder_entries(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), testing::missing_folder_text);
}

}  // namespace
}  // namespace kivora::platform
