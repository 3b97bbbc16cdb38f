/*
 * Checks how game executables are listed and chosen. chosen_in writes the named files into a
 * temporary folder, lists them with list_game_files and hands the listing to
 * choose_game_executable. Other tables call choose_game_executable directly with made-up listings,
 * covering shallowest-first and name order, helper and installer names, and matches on the title
 * or slug. Further tests cover following folder links, the error text for a missing folder, and
 * how comparable_name folds text.
 */
#include "games/executables.h"

#include <gtest/gtest.h>

#include "platform_expectations.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::games {
namespace {

using testing::TempFolder;

std::optional<std::string> chosen_in(const TempFolder& folder,
                                     const std::vector<std::string>& files) {
  // Only the names matter, so every file holds "x". The fixed name "Untitled" and slug "untitled"
  // match none of the files used, which leaves depth and name order to decide.
  for (const std::string& file : files) testing::write_text(folder / file, "x");
  const Result<GameFiles> found = list_game_files(folder.path());
  EXPECT_TRUE(found) << found.error();
  return choose_game_executable(*found, "Untitled", "untitled");
}

// Without a name, a helper or an engine layout to go by: the shallowest, then name order.
TEST(ChooseGameExecutable, TakesTheShallowestThenTheFirstInNameOrder) {
  const struct {
    std::vector<std::string> files;
    // nullopt marks a listing where nothing may be chosen. Here a file eight folders deep is still
    // taken but one nine deep is not, an upper-case extension counts, and ".exe" alone, ".exe.bak"
    // and no extension do not.
    std::optional<std::string> chosen;
  } cases[] = {
      {{"bin/Launcher.exe", "Game.exe"}, "Game.exe"},
      {{"Game.exe", "CrashReporter.exe"}, "Game.exe"},
      {{"b/a.exe", "a/z.exe", "a/deeper/Game.exe"}, "a/z.exe"},
      {{"zeta.exe", "Alpha.exe"}, "Alpha.exe"},
      {{"1/2/3/4/5/6/7/8/Game.EXE"}, "1/2/3/4/5/6/7/8/Game.EXE"},
      {{"1/2/3/4/5/6/7/8/9/Game.exe", "readme.txt"}, std::nullopt},
      {{".exe", "game.exe.bak", "Game"}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // The first file names the failing case in the message.
    EXPECT_EQ(chosen_in(folder, c.files), c.chosen) << c.files.front();
  }
}

TEST(ListGameFiles, FollowsLinksToFoldersAndKeepsListingOrder) {
  TempFolder folder;
  testing::write_text(folder / "real/Tool.exe", "x");
  std::error_code unsupported;
  // Uses the error_code overload, so a system that refuses folder links skips the test instead of
  // failing it.
  std::filesystem::create_directory_symlink(folder / "real", folder / "linked", unsupported);
  if (unsupported) GTEST_SKIP() << "no folder link can be made here: " << unsupported.message();
  const Result<GameFiles> found = list_game_files(folder.path());
  ASSERT_TRUE(found) << found.error();
  // The link is listed as a folder of its own, before "real" in name order.
  EXPECT_EQ(found->executables, (std::vector<std::string>{"linked/Tool.exe", "real/Tool.exe"}));
  EXPECT_EQ(found->folders, (std::vector<std::string>{"linked", "real"}));
}

TEST(ListGameFiles, AFolderThatCannotBeListedGivesTheSystemsText) {
  TempFolder folder;
  // A path inside the temporary folder that was never created.
  const Result<GameFiles> missing = list_game_files(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), testing::missing_folder_text);
}

// Names alone: what the engines' layouts look like is in the install table (launch_layouts).
TEST(ChooseGameExecutable, NeverAHelperWhileTheGameIsThere) {
  // Each case gives the executables and folders straight to the chooser, without touching the file
  // system.
  const struct {
    std::vector<std::string> executables;
    std::vector<std::string> folders;
    std::optional<std::string> chosen;
  } cases[] = {
      {{"AAA.exe", "UnityCrashHandler64.exe", "Voyage.exe"}, {"Voyage_Data"}, "Voyage.exe"},
      {{"Game.console.exe", "Game.exe"}, {}, "Game.exe"},
      {{"Tool.console.exe"}, {}, "Tool.console.exe"},
      {{"setup.exe", "bin/Game.exe"}, {"bin"}, "bin/Game.exe"},
      {{"unins000.exe", "Install.exe", "Play.exe"}, {}, "Play.exe"},
      {{"_CommonRedist/Game.exe", "x/Other.exe"}, {"_CommonRedist", "x"}, "x/Other.exe"},
      {{"Engine/Binaries/Win64/Tool.exe", "Zz.exe"}, {"Engine"}, "Zz.exe"},
      {{"a.exe", "Forêt-Nocturne.exe"}, {}, "Forêt-Nocturne.exe"},
      {{"a.exe", "STAR_MINER.EXE"}, {}, "STAR_MINER.EXE"},
      {{"setup.exe"}, {}, "setup.exe"},
      {{"vc_redist.x64.exe", "UnityCrashHandler64.exe"}, {}, "UnityCrashHandler64.exe"},
      {{}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The title "Forêt nocturne" and slug "star-miner" are why "Forêt-Nocturne.exe" and
    // "STAR_MINER.EXE" are expected over "a.exe" despite name order.
    EXPECT_EQ(choose_game_executable({c.executables, c.folders}, "Forêt nocturne", "star-miner"),
              c.chosen)
        << (c.executables.empty() ? "" : c.executables.front());
  }
}

TEST(ComparableName, KeepsLettersAndDigitsWithoutAccentsOrCase) {
  // Punctuation and spaces are dropped, while accents, case and full-width forms are folded. The
  // raw-byte case and empty text both give an empty name.
  const struct {
    std::string text;
    std::string name;
  } cases[] = {
      {"Forêt nocturne II", "foretnocturneii"},
      {"foret-nocturne-ii", "foretnocturneii"},
      {"ÉTÉ_2", "ete2"},
      {"L\u2019Île", "lile"},
      {"Ｇａｍｅ", "game"},
      {"\xff\xfe", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(comparable_name(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace kivora::games
