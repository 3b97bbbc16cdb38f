// The freedesktop launcher as Linux desktops show it: a runnable file named after the title,
// marked with the game's key, which alone it replaces or removes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "games/desktop_entry.h"
#include "games/shortcut.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::games {
namespace {

TEST(CreateDesktopShortcut, WritesARunnableLauncherNamedAfterTheTitle) {
  testing::TempFolder root;
  const auto environment = Environment::with_folders(root / "data", root / "Bureau", "");
  ASSERT_TRUE(
      create_desktop_shortcut(environment, "A/B: Edition?", "/g/ab/Game.exe", "/g/ab", "ab"));
  const std::filesystem::path launcher = root / "Bureau/AB Edition.desktop";
  EXPECT_EQ(testing::read_text(launcher),
            desktop_entry("AB Edition", "/g/ab/Game.exe", "/g/ab", "ab"));
  // The owner execute bit must be set on the launcher file.
  EXPECT_NE(std::filesystem::status(launcher).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);

  // The same game again rewrites its launcher in place.
  ASSERT_TRUE(
      create_desktop_shortcut(environment, "A/B: Edition?", "/g/ab2/Game.exe", "/g/ab2", "ab"));
  // The key "ab" is unchanged, so the same file is rewritten with the new paths rather than a
  // second one made.
  EXPECT_EQ(testing::read_text(launcher),
            desktop_entry("AB Edition", "/g/ab2/Game.exe", "/g/ab2", "ab"));
  // A whitespace-only title takes the default name plus the .desktop extension.
  EXPECT_EQ(shortcut_file_name("   "), "Kivora Game.desktop");

  testing::write_text(root / "not-a-folder", "x");
  const auto blocked = Environment::with_folders(root / "data", root / "not-a-folder", "");
  // A regular file where the desktop folder should be makes creation fail with the fixed message.
  const Status failed = create_desktop_shortcut(blocked, "Game", "/g/G.exe", "/g", "g");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Impossible de créer le raccourci Bureau.");
}

// The user's own launchers, and those of other games, are never replaced or removed.
TEST(CreateDesktopShortcut, LeavesEveryLauncherButTheGamesOwnAlone) {
  testing::TempFolder root;
  const auto environment = Environment::with_folders(root / "data", root / "Bureau", "");
  const std::filesystem::path desktop = root / "Bureau";
  const std::string users_own = "[Desktop Entry]\nName=Star\nExec=/usr/bin/my-star\n";
  // Neither file carries a game key: one is the user's launcher, the other not a launcher at all.
  testing::write_text(desktop / "Star.desktop", users_own);
  testing::write_text(desktop / "Star (3).desktop", "not even a launcher");

  ASSERT_TRUE(create_desktop_shortcut(environment, "Star", "/g/a/A.exe", "/g/a", "a"));
  // Game a finds Star.desktop taken and takes "Star (2)"; b skips the occupied "Star (3)" and gets
  // "Star (4)".
  ASSERT_TRUE(create_desktop_shortcut(environment, "Star", "/g/b/B.exe", "/g/b", "b"));
  EXPECT_EQ(testing::read_text(desktop / "Star.desktop"), users_own);
  EXPECT_EQ(testing::read_text(desktop / "Star (2).desktop"),
            desktop_entry("Star", "/g/a/A.exe", "/g/a", "a"));
  EXPECT_EQ(testing::read_text(desktop / "Star (3).desktop"), "not even a launcher");
  EXPECT_EQ(testing::read_text(desktop / "Star (4).desktop"),
            desktop_entry("Star", "/g/b/B.exe", "/g/b", "b"));

  // Re-installing keeps the game's launcher where it is; a new title moves it to the new name.
  ASSERT_TRUE(create_desktop_shortcut(environment, "Star", "/g/a/A2.exe", "/g/a", "a"));
  EXPECT_EQ(testing::read_text(desktop / "Star (2).desktop"),
            desktop_entry("Star", "/g/a/A2.exe", "/g/a", "a"));
  // A new title for the same key deletes the old "Star (2)" file and writes the launcher under the
  // new name.
  ASSERT_TRUE(create_desktop_shortcut(environment, "Star II", "/g/a/A2.exe", "/g/a", "a"));
  EXPECT_FALSE(std::filesystem::exists(desktop / "Star (2).desktop"));
  EXPECT_EQ(testing::read_text(desktop / "Star II.desktop"),
            desktop_entry("Star II", "/g/a/A2.exe", "/g/a", "a"));

  // Removal for key b finds its file "Star (4)" although only the title is given, and an unknown
  // key removes nothing.
  remove_desktop_shortcut(environment, "Star", "b");
  remove_desktop_shortcut(environment, "Star", "nobody");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(desktop)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  // Directory order is unspecified, hence the sort before comparing names.
  EXPECT_EQ(left,
            (std::vector<std::string>{"Star (3).desktop", "Star II.desktop", "Star.desktop"}));
  EXPECT_EQ(testing::read_text(desktop / "Star.desktop"), users_own);
}

}  // namespace
}  // namespace kivora::games
