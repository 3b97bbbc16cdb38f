#include "games/executables.h"

#include <gtest/gtest.h>

#include "platform_expectations.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::games {
namespace {

using testing::TempFolder;

std::optional<std::filesystem::path> chosen_in(const TempFolder& folder,
                                               const std::vector<std::string>& files) {
  for (const std::string& file : files) testing::write_text(folder / file, "x");
  std::vector<std::filesystem::path> found;
  EXPECT_TRUE(find_executables(folder.path(), found, 0));
  auto chosen = choose_executable(found);
  if (chosen) chosen = chosen->lexically_relative(folder.path());
  return chosen;
}

TEST(ChooseExecutable, TakesTheShallowestThenTheFirstListed) {
  const struct {
    std::vector<std::string> files;
    std::optional<std::filesystem::path> chosen;
  } cases[] = {
      {{"bin/Launcher.exe", "Game.exe"}, "Game.exe"},
      {{"Game.exe", "CrashReporter.exe"}, "CrashReporter.exe"},
      {{"b/a.exe", "a/z.exe", "a/deeper/Game.exe"}, "a/z.exe"},
      {{"1/2/3/4/5/6/7/8/Game.EXE"}, "1/2/3/4/5/6/7/8/Game.EXE"},
      {{"1/2/3/4/5/6/7/8/9/Game.exe", "readme.txt"}, std::nullopt},
      {{".exe", "game.exe.bak", "Game"}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    EXPECT_EQ(chosen_in(folder, c.files), c.chosen) << c.files.front();
  }
}

TEST(FindExecutables, FollowsLinksToFoldersAndKeepsListingOrder) {
  TempFolder folder;
  testing::write_text(folder / "real/Tool.exe", "x");
  std::error_code unsupported;
  std::filesystem::create_directory_symlink(folder / "real", folder / "linked", unsupported);
  if (unsupported) GTEST_SKIP() << "no folder link can be made here: " << unsupported.message();
  std::vector<std::filesystem::path> found;
  ASSERT_TRUE(find_executables(folder.path(), found, 0));
  EXPECT_EQ(found, (std::vector<std::filesystem::path>{folder / "linked/Tool.exe",
                                                       folder / "real/Tool.exe"}));
}

TEST(FindExecutables, AFolderThatCannotBeListedGivesTheSystemsText) {
  TempFolder folder;
  std::vector<std::filesystem::path> none;
  const Status missing = find_executables(folder / "missing", none, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), testing::missing_folder_text);
}

}  // namespace
}  // namespace kivora::games
