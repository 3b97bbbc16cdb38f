// Listing, launching and uninstalling games already installed, with real files and processes.

#include "games/library.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "games/registry.h"
#include "games/registry_format.h"
#include "games/shortcut.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::games {
namespace {

using testing::read_text;
using testing::write_text;

class LibraryTest : public ::testing::Test {
 protected:
  // A game whose "exe" is a script that writes the folder it runs in beside itself.
  InstalledGame add_game(const std::string& slug, const std::string& title) {
    const std::filesystem::path folder = root / "data/games" / slug;
    const std::filesystem::path program = folder / "bin/Game.exe";
    write_text(program, "#!/bin/sh\npwd > ran.tmp && mv ran.tmp ran.txt\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    EXPECT_TRUE(
        create_desktop_shortcut(environment, title, program.string(), folder.string(), slug));
    InstalledGame game{"id-" + slug, slug, title, "1", folder.string(), program.string(), ""};
    auto games = read_installed_games(environment);
    EXPECT_TRUE(games);
    games->push_back(game);
    EXPECT_TRUE(write_installed_games(environment, *games));
    return game;
  }

  std::vector<InstalledGame> listed() {
    const auto games = list_installed_games(environment);
    EXPECT_TRUE(games) << games.error();
    return games ? *games : std::vector<InstalledGame>{};
  }

  testing::TempFolder root;
  Environment environment = Environment::with_folders(root / "data", root / "Desktop", "");
};

TEST_F(LibraryTest, ListsTheRegistryAsItIs) {
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(std::filesystem::exists(root / "data/installed-games.json"));

  const InstalledGame a = add_game("a", "A");
  const InstalledGame b = add_game("b", "B");
  std::filesystem::remove_all(a.install_dir);
  EXPECT_EQ(listed(), (std::vector<InstalledGame>{a, b}))
      << "a game whose folder is gone is listed";
}

TEST_F(LibraryTest, LaunchesInTheInstallFolder) {
  const InstalledGame game = add_game("starminer", "Star Miner");
  ASSERT_TRUE(launch_game(environment, "star.miner"));

  const std::filesystem::path marker = std::filesystem::path(game.install_dir) / "ran.txt";
  for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i) usleep(10'000);
  EXPECT_EQ(read_text(marker), game.install_dir + "\n");
}

TEST_F(LibraryTest, LaunchFailures) {
  const InstalledGame gone = add_game("gone", "Gone");
  std::filesystem::remove_all(gone.install_dir);
  const struct {
    std::string slug;
    std::string error;
  } cases[] = {
      {"unknown", "Jeu non installé"},
      {"Gone", "Jeu non installé"},
      {"gone", "Lancement impossible : No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const Status launched = launch_game(environment, c.slug);
    ASSERT_FALSE(launched) << c.slug;
    EXPECT_EQ(launched.error(), c.error) << c.slug;
  }
}

TEST_F(LibraryTest, UninstallRemovesFilesShortcutAndEntry) {
  const InstalledGame a = add_game("a", "A: the game");
  const InstalledGame b = add_game("b", "B");
  const InstalledGame c = add_game("c", "C");
  // A download of the game cut short, and what a cut-short swap left, go with it.
  write_text(root / "data/games/.install/b/download/archive.zip", "PK");
  write_text(root / "data/games/.install/b/previous/Game.exe", "old");
  ASSERT_TRUE(uninstall_game(environment, "b"));
  EXPECT_FALSE(std::filesystem::exists(b.install_dir));
  EXPECT_FALSE(std::filesystem::exists(root / "data/games/.install/b"));
  EXPECT_FALSE(std::filesystem::exists(root / "Desktop/B.desktop"));
  EXPECT_TRUE(std::filesystem::exists(root / "Desktop/A the game.desktop"));
  EXPECT_EQ(listed(), (std::vector<InstalledGame>{a, c}));

  // Files deleted by hand and a shortcut already gone do not stop it.
  std::filesystem::remove_all(a.install_dir);
  std::filesystem::remove(root / "Desktop/A the game.desktop");
  ASSERT_TRUE(uninstall_game(environment, "a"));
  EXPECT_EQ(listed(), (std::vector<InstalledGame>{c}));
}

// A damaged or hand-edited registry makes neither uninstall delete nor launch start anything
// outside the game's own folder, games/<key> of this data directory.
TEST_F(LibraryTest, RegistryNamedPathsOutsideTheGamesFolderAreNeverTouched) {
  const std::filesystem::path documents = root / "Documents";
  write_text(documents / "thesis.txt", "years of work");
  const std::filesystem::path outsider = documents / "run.exe";
  write_text(outsider, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  std::filesystem::permissions(outsider, std::filesystem::perms::owner_all);
  const InstalledGame neighbour = add_game("neighbour", "Neighbour");
  const std::string games = (root / "data/games").string();
  std::filesystem::create_directories(games + "/linked");
  std::filesystem::create_symlink(outsider, games + "/linked/Game.exe");

  const struct {
    std::string slug;
    std::string install_dir;
    std::string executable;
  } cases[] = {
      {"docs", documents.string(), outsider.string()},
      {"climb", games + "/climb/../../../Documents", outsider.string()},
      {"other-game", neighbour.install_dir, neighbour.executable},
      {"data", (root / "data").string(), outsider.string()},
      {"games", games, outsider.string()},
      {"relative", "Documents", "Documents/run.exe"},
      {"empty", "", ""},
      {"exe-outside", games + "/exe-outside", outsider.string()},
      {"exe-climb", games + "/exe-climb", games + "/exe-climb/../../../Documents/run.exe"},
      {"exe-is-folder", games + "/exe-is-folder", games + "/exe-is-folder"},
      {"linked", games + "/linked", games + "/linked/Game.exe"},
  };
  std::vector<InstalledGame> entries = {neighbour};
  for (const auto& c : cases) {
    entries.push_back({"id", c.slug, c.slug, "1", c.install_dir, c.executable, ""});
  }
  ASSERT_TRUE(write_installed_games(environment, entries));

  for (const auto& c : cases) {
    const Status launched = launch_game(environment, c.slug);
    ASSERT_FALSE(launched) << c.slug;
    EXPECT_EQ(launched.error(), "Lancement impossible : Permission denied (os error 13)") << c.slug;
  }
  for (const auto& c : cases) EXPECT_TRUE(uninstall_game(environment, c.slug)) << c.slug;

  usleep(200'000);  // time enough for a wrongly started program to leave its mark
  EXPECT_FALSE(std::filesystem::exists(documents / "ran"));
  EXPECT_EQ(read_text(documents / "thesis.txt"), "years of work");
  EXPECT_TRUE(std::filesystem::exists(outsider));
  EXPECT_TRUE(std::filesystem::exists(neighbour.executable));
  EXPECT_FALSE(std::filesystem::exists(games + "/linked")) << "its own folder, the link with it";
  EXPECT_EQ(listed(), std::vector<InstalledGame>{neighbour});
}

TEST_F(LibraryTest, UninstallingAGameNotInstalledRewritesTheRegistry) {
  ASSERT_TRUE(uninstall_game(environment, "nothing"));
  EXPECT_EQ(read_text(root / "data/installed-games.json"), "[]");

  const InstalledGame a = add_game("a", "A");
  write_text(root / "data/installed-games.json",
             R"([{"game_id":"id-a","slug":"a","title":"A","version":"1",)"
             R"("install_dir":")" +
                 a.install_dir + R"(","executable":")" + a.executable + R"(","cover_url":""}])");
  ASSERT_TRUE(uninstall_game(environment, "other"));
  EXPECT_EQ(read_text(root / "data/installed-games.json"), format_registry({a}));
}

TEST_F(LibraryTest, AnInvalidRegistryStopsEveryCommandBeforeItActs) {
  const InstalledGame a = add_game("a", "A");
  write_text(root / "data/installed-games.json", "[] trailing");
  const std::string error =
      "parse error at line 1, column 6: syntax error while parsing value - invalid literal; last "
      "read: "
      "'[] tra'; expected end of input";
  EXPECT_EQ(list_installed_games(environment).error(), error);
  EXPECT_EQ(launch_game(environment, "a").error(), error);
  EXPECT_EQ(uninstall_game(environment, "a").error(), error);
  EXPECT_TRUE(std::filesystem::exists(a.install_dir));
  EXPECT_EQ(read_text(root / "data/installed-games.json"), "[] trailing");
}

}  // namespace
}  // namespace kivora::games
