#pragma once
// The commands on games already installed: listing, launching, uninstalling, opening a game's
// folder, and what the player did with them (play time, running now).

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "games/environment.h"
#include "games/game_watch.h"
#include "games/installed_game.h"
#include "games/play_time.h"

namespace kivora::games {

// The registry as it is on disk, entries not checked against the disk.
Result<std::vector<InstalledGame>> list_installed_games(const Environment& environment);

// Starts the game's executable in its install folder. It runs on its own; the answer lets the
// caller watch it (game_watch.h).
Result<LaunchedGame> launch_game(const Environment& environment, std::string_view slug);

// Removes the game's install folder, its record of build files, its desktop shortcut and every
// registry entry of its key; a game that is not installed still has the registry written back.
// With `keep_player_files`, only the build's files go (and the folders they leave empty): what
// the game wrote stays in the folder, where a later installation finds it; a game whose build
// files were never recorded keeps its whole folder. Refused while the game runs (game_running),
// whoever started it.
Status uninstall_game(const Environment& environment, std::string_view slug,
                      bool keep_player_files = false);

// The files in the game's install folder that its build did not bring: what the game or the
// player made there (saves, settings, mods). None for a game whose build files were never
// recorded.
struct PlayerFiles {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
Result<PlayerFiles> player_files(const Environment& environment, std::string_view slug);

// Opens the game's own install folder, and only that one, in the user's file manager.
Status open_game_folder(const Environment& environment, std::string_view slug);

// Whether a program runs from each game's install folder, games/<key> of this data directory
// (platform::programs_running_in): the window, kivora-invoke and every other process see the same.
Result<std::vector<bool>> games_running(const Environment& environment,
                                        const std::vector<std::string>& keys);
Result<bool> game_running(const Environment& environment, std::string_view slug);

struct GameActivity {
  std::string slug;
  PlayTime play_time;
  bool running = false;
};

// Play time and running state of every installed game, in registry order.
Result<std::vector<GameActivity>> game_activity(const Environment& environment);

}  // namespace kivora::games
