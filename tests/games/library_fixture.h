#pragma once
// Installed games for the library's tests: real files, a stand-in program that records its runs
// (recording_program.h), the shortcut on the user's own desktop and the entry in the registry.

#include <gtest/gtest.h>

#include "games/library.h"
#include "games/registry.h"
#include "games/shortcut.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform_expectations.h"
#include "recording_program.h"
#include "support/temp_folder.h"

namespace kivora::games {

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() {
    // The data directory of a test; the desktop is the user's, as the system names it.
    environment.data_directory = [this]() -> Result<std::filesystem::path> { return data(); };
    environment.desktop_folder = platform::desktop_folder;
  }

  InstalledGame add_game(const std::string& slug, const std::string& title) {
    const std::filesystem::path folder = data() / "games" / slug;
    testing::place_recording_program(folder / "bin/Game.exe");
    const InstalledGame game{"id-" + slug,
                             slug,
                             title,
                             "1",
                             platform::path_text(folder),
                             platform::path_text(folder / "bin/Game.exe"),
                             ""};
    EXPECT_TRUE(
        testing::place_shortcut(environment, title, game.executable, game.install_dir, slug));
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

  std::filesystem::path data() const { return root / "AppData" / "fr.tessaly.kivora"; }
  std::filesystem::path shortcut(const std::string& title) const {
    return root / "Profile" / "Desktop" / platform::path_from_text(shortcut_file_name(title));
  }

  testing::TempFolder root;
  testing::ScopedUserProfile profile{root / "Profile"};
  Environment environment;
};

}  // namespace kivora::games
