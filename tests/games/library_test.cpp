// Listing, launching and uninstalling games already installed, with real files and processes.

#include "games/library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "games/registry_format.h"
#include "library_fixture.h"
#include "support/files.h"

namespace kivora::games {
namespace {

using platform::path_from_text;
using platform::path_text;
using testing::read_text;
using testing::write_text;

// An empty library lists nothing and leaves installed-games.json uncreated, and the list mirrors
// the stored entries in insertion order without checking that each install folder still exists.
TEST_F(LibraryTest, ListsTheRegistryAsItIs) {
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(std::filesystem::exists(data() / "installed-games.json"));

  const InstalledGame a = add_game("a", "A");
  const InstalledGame b = add_game("b", "B");
  // With a's folder deleted the expected list is still a then b, so listing filters nothing by
  // what is on disk.
  std::filesystem::remove_all(path_from_text(a.install_dir));
  EXPECT_EQ(listed(), (std::vector<InstalledGame>{a, b}))
      << "a game whose folder is gone is listed";
}

TEST_F(LibraryTest, LaunchesTheExecutableInTheInstallFolder) {
  const InstalledGame game = add_game("starminer", "Star Miner");
  // The game was added under "starminer" but is launched as "star.miner", so the launch must find
  // it once the dot is dropped, the same reduction safe_slug gives for this text in names_test.
  const Result<LaunchedGame> launched = launch_game(environment, "star.miner");
  ASSERT_TRUE(launched) << launched.error();
  const auto recorded = testing::recorded_by(path_from_text(game.executable));
  ASSERT_TRUE(recorded);
  // recorded_by reads what the recording program wrote when it ran: the launch must set the
  // working folder to install_dir and pass no arguments.
  EXPECT_EQ(recorded->folder, game.install_dir);
  EXPECT_TRUE(recorded->arguments.empty());
}

TEST_F(LibraryTest, ALaunchThatCannotStartSaysWhy) {
  // "removed" keeps its folder but loses its executable, while "gone" loses its whole folder,
  // giving two different launch failures.
  const InstalledGame removed = add_game("removed", "Removed");
  std::filesystem::remove(path_from_text(removed.executable));
  const InstalledGame gone = add_game("gone", "Gone");
  std::filesystem::remove_all(path_from_text(gone.install_dir));
  const struct {
    std::string slug;
    std::vector<std::string> errors;  // any of them
  } cases[] = {
      {"unknown", {"Jeu non installé"}},
      {"Gone", {"Jeu non installé"}},
      {"removed", {"Lancement impossible : " + testing::missing_file_text}},
      {"gone", {}},
  };
  // "Gone" differs from the installed "gone" only by case and is not found, so key lookup is
  // case-sensitive.
  for (const auto& c : cases) {
    std::vector<std::string> errors = c.errors;
    // An empty expected list means the cause of a vanished folder is platform text: every entry of
    // gone_game_texts is accepted, each with the same prefix a missing file gets.
    if (errors.empty()) {
      for (const std::string& text : testing::gone_game_texts) {
        errors.push_back("Lancement impossible : " + text);
      }
    }
    const Result<LaunchedGame> launched = launch_game(environment, c.slug);
    ASSERT_FALSE(launched) << c.slug;
    // The whole error text must equal one of the accepted texts; a partial match fails.
    EXPECT_NE(std::find(errors.begin(), errors.end(), launched.error()), errors.end())
        << c.slug << ": " << launched.error();
  }
}

// The game's own folder, and no other, goes to the file manager.
TEST_F(LibraryTest, OpenGameFolderShowsOnlyTheGamesOwnFolder) {
  testing::ScopedEnvironment path;
  // PATH now holds only root/tools, so the program started to show a folder is the recording
  // program placed there under the file manager's name.
  path.set("PATH", path_text(root / "tools"));
  const std::filesystem::path file_manager =
      root / "tools" / testing::program_file_name(testing::file_manager_program);
  testing::place_recording_program(file_manager);
  const InstalledGame game = add_game("foret", "Forêt");
  ASSERT_TRUE(write_installed_games(
      environment, {game, {"id", "docs", "Docs", "1", path_text(root.path()), path_text(root / "a.exe"), ""}}));

  const Status opened = open_game_folder(environment, "foret");
  ASSERT_TRUE(opened) << opened.error();
  const auto recorded = testing::recorded_by(file_manager);
  ASSERT_TRUE(recorded);
  // The file manager receives exactly one argument, the install folder text as stored.
  EXPECT_EQ(recorded->arguments, std::vector<std::string>{game.install_dir});
  // Deleting the record here means any record found at the end can only come from a refused call.
  std::filesystem::remove(testing::with_suffix(file_manager, ".record"));

  const struct {
    std::string slug;
    std::string error;
  } refused[] = {
      {"unknown", "Jeu non installé"},
      {"docs", "Ouverture du dossier impossible : " + testing::access_denied_text},
  };
  // An unknown key gives the not-installed text, while "docs" is in the registry but its folder is
  // outside games/, so it gets the access-denied text instead.
  for (const auto& c : refused) {
    const Status refusal = open_game_folder(environment, c.slug);
    ASSERT_FALSE(refusal) << c.slug;
    EXPECT_EQ(refusal.error(), c.error) << c.slug;
  }
  // The pause gives a process wrongly started time to write its record before the check that none
  // exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(testing::with_suffix(file_manager, ".record")));
}

TEST_F(LibraryTest, GameActivityGivesEachInstalledGamesPlayTimeInRegistryOrder) {
  // b is added before a, and the expected activity keeps that order rather than sorting by key.
  add_game("b", "B");
  add_game("a", "A");
  const auto ended = std::chrono::sys_days(std::chrono::year(2025) / 6 / 1) + std::chrono::hours(18);
  // A five-minute session worth 300 seconds ending at ended is recorded for a only; b keeps the
  // default PlayTime and is not running.
  ASSERT_TRUE(record_play_session(environment, "a", {ended - std::chrono::minutes(5), ended,
                                                     std::chrono::seconds(300)}));
  const Result<std::vector<GameActivity>> activity = game_activity(environment);
  ASSERT_TRUE(activity) << activity.error();
  ASSERT_EQ(activity->size(), 2U);
  EXPECT_EQ((*activity)[0].slug, "b");
  EXPECT_EQ((*activity)[0].play_time, PlayTime{});
  EXPECT_FALSE((*activity)[0].running);
  EXPECT_EQ((*activity)[1].slug, "a");
  EXPECT_EQ((*activity)[1].play_time, (PlayTime{300, ended}));
}

TEST_F(LibraryTest, UninstallRemovesFilesShortcutAndEntry) {
  // The colon in the title means shortcut() must pass through shortcut_file_name to find this
  // game's file.
  const InstalledGame a = add_game("a", "A: the game");
  const InstalledGame b = add_game("b", "B");
  const InstalledGame c = add_game("c", "C");
  // A download of the game cut short, and what a cut-short swap left, go with it.
  write_text(data() / "games/.install/b/download/archive.zip", "PK");
  // Both leftovers sit under games/.install/b, the key's own area, and must go with the install
  // folder.
  write_text(data() / "games/.install/b/previous/Game.exe", "old");
  ASSERT_TRUE(uninstall_game(environment, "b"));
  EXPECT_FALSE(std::filesystem::exists(path_from_text(b.install_dir)));
  EXPECT_FALSE(std::filesystem::exists(data() / "games/.install/b"));
  EXPECT_FALSE(std::filesystem::exists(shortcut("B")));
  // Only b's shortcut is removed; a's, named from a different title, stays.
  EXPECT_TRUE(std::filesystem::exists(shortcut("A: the game")));
  EXPECT_EQ(listed(), (std::vector<InstalledGame>{a, c}));

  // Files deleted by hand and a shortcut already gone do not stop it.
  std::filesystem::remove_all(path_from_text(a.install_dir));
  std::filesystem::remove(shortcut("A: the game"));
  ASSERT_TRUE(uninstall_game(environment, "a"));
  EXPECT_EQ(listed(), (std::vector<InstalledGame>{c}));
}

// A damaged or hand-edited registry makes neither uninstall delete nor launch start anything
// outside the game's own folder, games/<key> of this data directory, however the system spells
// it.
TEST_F(LibraryTest, RegistryNamedPathsOutsideTheGamesFolderAreNeverTouched) {
  // A folder beside the data directory holds a file that must survive and a recording program that
  // must never run.
  const std::filesystem::path documents = root / "Documents";
  write_text(documents / "thesis.txt", "years of work");
  const std::filesystem::path outsider = documents / "run.exe";
  testing::place_recording_program(outsider);
  const InstalledGame neighbour = add_game("neighbour", "Neighbour");
  const std::filesystem::path games = data() / "games";
  const auto in_games = [&](const std::filesystem::path& relative) {
    return path_text(games / relative);
  };

  // Each case gives a key, an install folder, an executable and an optional folder uninstall may
  // remove; "other-game" borrows the neighbour's real paths, "data" and "games" are parents of
  // every game, "relative" and "empty" are not absolute, and the exe-* cases keep a proper folder
  // but point the executable outside it, up through it, or at the folder itself.
  std::vector<testing::OutsidePath> cases = {
      {"docs", path_text(documents), path_text(outsider), {}},
      {"climb", in_games("climb/../../../../Documents"), path_text(outsider), {}},
      {"other-game", neighbour.install_dir, neighbour.executable, {}},
      {"data", path_text(data()), path_text(outsider), {}},
      {"games", path_text(games), path_text(outsider), {}},
      {"relative", "Documents", path_text(std::filesystem::path("Documents") / "run.exe"), {}},
      {"empty", "", "", {}},
      {"exe-outside", in_games("exe-outside"), path_text(outsider), {}},
      {"exe-climb", in_games("exe-climb"), in_games("exe-climb/../../../../Documents/run.exe"), {}},
      {"exe-is-folder", in_games("exe-is-folder"), in_games("exe-is-folder"), {}},
  };
  // system_outside_paths adds the platform's own spellings of paths that leave games/.
  for (testing::OutsidePath& path : testing::system_outside_paths(games, outsider)) {
    cases.push_back(std::move(path));
  }
  std::vector<InstalledGame> entries = {neighbour};
  for (const auto& c : cases) {
    entries.push_back({"id", c.key, c.key, "1", c.install_dir, c.executable, ""});
  }
  ASSERT_TRUE(write_installed_games(environment, entries));

  for (const auto& c : cases) {
    const Result<LaunchedGame> launched = launch_game(environment, c.key);
    ASSERT_FALSE(launched) << c.key;
    // Every key is present in the registry, so each refusal is access denied, never not installed.
    EXPECT_EQ(launched.error(), "Lancement impossible : " + testing::access_denied_text) << c.key;
  }
  // Uninstall reports success for every case even though it must delete nothing outside the game's
  // folder.
  for (const auto& c : cases) EXPECT_TRUE(uninstall_game(environment, c.key)) << c.key;

  // Time enough for a wrongly started program to leave its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(testing::with_suffix(outsider, ".record")));
  EXPECT_EQ(read_text(documents / "thesis.txt"), "years of work");
  EXPECT_TRUE(std::filesystem::exists(outsider));
  EXPECT_TRUE(std::filesystem::exists(path_from_text(neighbour.executable)));
  for (const auto& c : cases) {
    if (c.removed) {
      EXPECT_FALSE(std::filesystem::exists(*c.removed)) << "its own folder";
    }
  }
  // All case entries are dropped from the registry although their files were left alone; only the
  // neighbour remains.
  EXPECT_EQ(listed(), std::vector<InstalledGame>{neighbour});
}

TEST_F(LibraryTest, UninstallingAGameNotInstalledRewritesTheRegistry) {
  // With no registry at all, uninstalling an unknown key still writes an empty array.
  ASSERT_TRUE(uninstall_game(environment, "nothing"));
  EXPECT_EQ(read_text(data() / "installed-games.json"), "[]");

  const InstalledGame a = add_game("a", "A");
  // Written by hand, as another version of the application may have.
  write_text(data() / "installed-games.json",
             R"([{"game_id":"id-a","slug":"a","title":"A","version":"1",)"
             R"("install_dir":)" +
                 nlohmann::json(a.install_dir).dump() + R"(,"executable":)" +
                 nlohmann::json(a.executable).dump() + R"(,"cover_url":""}])");
  // Removing an absent key rewrites the hand-written compact JSON in format_registry's form, with
  // a kept unchanged.
  ASSERT_TRUE(uninstall_game(environment, "other"));
  EXPECT_EQ(read_text(data() / "installed-games.json"), format_registry({a}));
}

TEST_F(LibraryTest, AnInvalidRegistryStopsEveryCommandBeforeItActs) {
  const InstalledGame a = add_game("a", "A");
  // The array parses but trailing text follows, so the whole read fails; column 6 in the expected
  // error counts the six characters "[] tra" read before giving up.
  write_text(data() / "installed-games.json", "[] trailing");
  const std::string error =
      "parse error at line 1, column 6: syntax error while parsing value - invalid literal; last "
      "read: "
      "'[] tra'; expected end of input";
  EXPECT_EQ(list_installed_games(environment).error(), error);
  EXPECT_EQ(launch_game(environment, "a").error(), error);
  EXPECT_EQ(uninstall_game(environment, "a").error(), error);
  // The failed uninstall deleted nothing and left the damaged file exactly as written.
  EXPECT_TRUE(std::filesystem::exists(path_from_text(a.install_dir)));
  EXPECT_EQ(read_text(data() / "installed-games.json"), "[] trailing");
}

}  // namespace
}  // namespace kivora::games
