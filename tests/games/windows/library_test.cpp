// Listing, launching and uninstalling on Windows: real processes started with CreateProcessW, the
// shortcut removed from USERPROFILE\Desktop, files held open by a running game.

#include "games/library.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "environment_variables.h"
#include "games/registry.h"
#include "games/shortcut.h"
#include "platform/folders.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "recording_program.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::games {
namespace {

using platform::path_text;

class WindowsLibraryTest : public ::testing::Test {
 protected:
  WindowsLibraryTest() {
    profile.set("USERPROFILE", path_text(root / "Profile"));
    // The data directory of a test; the desktop is the user's: USERPROFILE\Desktop.
    environment.data_directory = [this]() -> Result<std::filesystem::path> { return data(); };
    environment.desktop_folder = platform::desktop_folder;
  }

  InstalledGame add_game(const std::string& slug, const std::string& title) {
    const std::filesystem::path folder = data() / "games" / slug;
    testing::place_recording_program(folder / "bin/Game.exe");
    testing::write_text(desktop() / platform::path_from_text(shortcut_file_name(title)), "lnk");
    InstalledGame game{
        "id-" + slug, slug, title, "1", path_text(folder), path_text(folder / "bin/Game.exe"), ""};
    auto games = read_installed_games(environment);
    EXPECT_TRUE(games);
    games->push_back(game);
    EXPECT_TRUE(write_installed_games(environment, *games));
    return game;
  }

  std::filesystem::path data() const { return root / "AppData" / "fr.tessaly.kivora"; }
  std::filesystem::path desktop() const { return root / "Profile" / "Desktop"; }

  testing::TempFolder root;
  testing::ScopedEnvironment profile;
  Environment environment;
};

TEST_F(WindowsLibraryTest, LaunchesTheExecutableInTheInstallFolder) {
  const InstalledGame game = add_game("starminer", "Star Miner");
  const Status launched = launch_game(environment, "star.miner");
  ASSERT_TRUE(launched) << launched.error();
  const auto recorded = testing::recorded_by(platform::path_from_text(game.executable));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->folder, game.install_dir);
  EXPECT_TRUE(recorded->arguments.empty());
}

TEST_F(WindowsLibraryTest, ALaunchThatCannotStartSaysWhy) {
  const InstalledGame removed = add_game("removed", "Removed");
  std::filesystem::remove(platform::path_from_text(removed.executable));
  const Status no_program = launch_game(environment, "removed");
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error(),
            "Lancement impossible : " + platform::system_error_text(ERROR_FILE_NOT_FOUND));

  // Without its folder, the system names whichever it checks first.
  const InstalledGame gone = add_game("gone", "Gone");
  std::filesystem::remove_all(platform::path_from_text(gone.install_dir));
  const Status no_folder = launch_game(environment, "gone");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("Lancement impossible : ") &&
              no_folder.error().ends_with(")"))
      << no_folder.error();
}

TEST_F(WindowsLibraryTest, UninstallRemovesTheFolderTheUserProfileShortcutAndTheEntry) {
  const InstalledGame a = add_game("a", "A: the game");
  const InstalledGame b = add_game("b", "B");
  ASSERT_TRUE(uninstall_game(environment, "a"));
  EXPECT_FALSE(std::filesystem::exists(platform::path_from_text(a.install_dir)));
  EXPECT_FALSE(std::filesystem::exists(desktop() / "A the game.lnk"));
  EXPECT_TRUE(std::filesystem::exists(desktop() / "B.lnk"));
  EXPECT_EQ(*list_installed_games(environment), std::vector<InstalledGame>{b});
}

TEST_F(WindowsLibraryTest, AFileInUseStopsTheUninstallationAndKeepsTheEntry) {
  const InstalledGame game = add_game("busy", "Busy");
  const std::filesystem::path save = platform::path_from_text(game.install_dir) / "save.dat";
  testing::write_text(save, "progress");
  // A running game holds its files open without sharing their deletion.
  const HANDLE held = ::CreateFileW(save.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status uninstalled = uninstall_game(environment, "busy");
  ::CloseHandle(held);
  ASSERT_FALSE(uninstalled);
  EXPECT_TRUE(uninstalled.error().ends_with(" (os error 32)") ||
              uninstalled.error().ends_with(" (os error 5)"))
      << uninstalled.error();
  EXPECT_TRUE(std::filesystem::exists(desktop() / "Busy.lnk"));
  EXPECT_EQ(*list_installed_games(environment), std::vector<InstalledGame>{game});
}

// A damaged or hand-edited registry makes neither uninstall delete nor launch start anything
// outside the game's own folder, games\<key> of this data directory, however Windows spells it.
TEST_F(WindowsLibraryTest, RegistryNamedPathsOutsideTheGamesFolderAreNeverTouched) {
  const std::filesystem::path documents = root / "Documents";
  testing::write_text(documents / "thesis.txt", "years of work");
  const std::filesystem::path outsider = documents / "run.exe";
  testing::place_recording_program(outsider);
  const InstalledGame neighbour = add_game("neighbour", "Neighbour");
  const std::string games = path_text(data() / "games");
  const std::string drive = games.substr(0, 2);  // "C:"

  const struct {
    std::string slug;
    std::string install_dir;
    std::string executable;
  } cases[] = {
      {"docs", path_text(documents), path_text(outsider)},
      {"climb", games + "\\climb\\..\\..\\..\\Documents", path_text(outsider)},
      {"slashes", games + "/slashes/../../../Documents", path_text(outsider)},
      {"other-game", neighbour.install_dir, neighbour.executable},
      {"data", path_text(data()), path_text(outsider)},
      {"games", games, path_text(outsider)},
      {"relative", "Documents", "Documents\\run.exe"},
      {"drive-relative", drive + "Documents", drive + "Documents\\run.exe"},
      {"empty", "", ""},
      {"exe-outside", games + "\\exe-outside", path_text(outsider)},
      {"exe-climb", games + "\\exe-climb", games + "\\exe-climb\\..\\..\\..\\Documents\\run.exe"},
      {"exe-is-folder", games + "\\exe-is-folder", games + "\\exe-is-folder"},
  };
  std::vector<InstalledGame> entries = {neighbour};
  for (const auto& c : cases) {
    entries.push_back({"id", c.slug, c.slug, "1", c.install_dir, c.executable, ""});
  }
  ASSERT_TRUE(write_installed_games(environment, entries));

  for (const auto& c : cases) {
    const Status launched = launch_game(environment, c.slug);
    ASSERT_FALSE(launched) << c.slug;
    EXPECT_EQ(launched.error(),
              "Lancement impossible : " + platform::system_error_text(ERROR_ACCESS_DENIED))
        << c.slug;
  }
  for (const auto& c : cases) EXPECT_TRUE(uninstall_game(environment, c.slug)) << c.slug;

  ::Sleep(200);  // time enough for a wrongly started program to leave its record
  EXPECT_FALSE(std::filesystem::exists(testing::with_suffix(outsider, L".record")));
  EXPECT_EQ(testing::read_text(documents / "thesis.txt"), "years of work");
  EXPECT_TRUE(std::filesystem::exists(outsider));
  EXPECT_TRUE(std::filesystem::exists(platform::path_from_text(neighbour.executable)));
  EXPECT_EQ(*list_installed_games(environment), std::vector<InstalledGame>{neighbour});
}

TEST_F(WindowsLibraryTest, UninstallTakesTheGamesKeptDownloadWithIt) {
  const InstalledGame game = add_game("b", "B");
  testing::write_text(data() / "games/.install/b/download/archive.zip", "PK");
  testing::write_text(data() / "games/.install/b/previous/Game.exe", "old");
  ASSERT_TRUE(uninstall_game(environment, "b"));
  EXPECT_FALSE(std::filesystem::exists(platform::path_from_text(game.install_dir)));
  EXPECT_FALSE(std::filesystem::exists(data() / "games/.install/b"));
  EXPECT_TRUE(list_installed_games(environment)->empty());
}

}  // namespace
}  // namespace kivora::games
