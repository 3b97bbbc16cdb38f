#pragma once
// The commands on games already installed: listing, launching and uninstalling.

#include <string_view>
#include <vector>

#include "common/result.h"
#include "games/environment.h"
#include "games/installed_game.h"

namespace kivora::games {

// The registry as it is on disk, entries not checked against the disk.
Result<std::vector<InstalledGame>> list_installed_games(const Environment& environment);

// Starts the game's executable in its install folder and lets it run on its own.
Status launch_game(const Environment& environment, std::string_view slug);

// Removes the game's install folder and desktop shortcut and every registry entry of its key; a
// game that is not installed still has the registry written back.
Status uninstall_game(const Environment& environment, std::string_view slug);

}  // namespace kivora::games
