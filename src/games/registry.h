#pragma once
// The registry of installed games: the file `installed-games.json` in the application data
// directory, read whole and written whole by every command that needs it.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "games/environment.h"
#include "games/installed_game.h"

namespace kivora::games {

// The registry file's path; creates the application data directory when it is missing.
Result<std::filesystem::path> installed_games_path(const Environment& environment);

// The games in file order; no file means no game (and no file is written).
Result<std::vector<InstalledGame>> read_installed_games(const Environment& environment);

// Replaces the file atomically: a crash or a full disk leaves the previous registry intact.
Status write_installed_games(const Environment& environment,
                             const std::vector<InstalledGame>& games);

// Reads, changes and writes the registry under an exclusive lock of the data directory's
// `installed-games.lock`, so that commands of several processes (the window, kivora-invoke) that
// change it at the same time lose none of each other's changes. Readers need no lock: the file
// is always replaced whole.
Status update_installed_games(const Environment& environment,
                              const std::function<void(std::vector<InstalledGame>&)>& change);

// The first game whose key is safe_slug(slug), compared exactly; null when there is none.
const InstalledGame* find_installed_game(const std::vector<InstalledGame>& games,
                                         std::string_view slug);

// Removes every game with the new game's key, then appends the new game.
void replace_installed_game(std::vector<InstalledGame>& games, InstalledGame game);

// Removes every game whose key is safe_slug(slug).
void remove_installed_games(std::vector<InstalledGame>& games, std::string_view slug);

}  // namespace kivora::games
