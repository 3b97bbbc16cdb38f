#pragma once
// Installing a game from its signed download address.

#include <string>

#include "common/result.h"
#include "games/environment.h"
#include "games/installed_game.h"

namespace kivora::games {

struct InstallRequest {
  std::string signed_url;
  std::string slug;
  std::string title;
  std::string version;
  std::string game_id;
  std::string cover_url;
};

// Checks the address, empties the game's install folder, downloads and unpacks the archive,
// chooses the executable, makes the desktop shortcut and records the game (last in the registry).
// The first failing step ends the installation with its error text; nothing is rolled back.
Result<InstalledGame> install_game(const Environment& environment, const InstallRequest& request);

}  // namespace kivora::games
