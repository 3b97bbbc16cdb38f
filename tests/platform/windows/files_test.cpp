// What files do on Windows alone: a file another program holds open cannot be replaced.

#include "platform/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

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

TEST(ReplaceFile, AFileHeldOpenByAnotherProgramKeepsItsContent) {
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

}  // namespace
}  // namespace kivora::platform
