#pragma once
// Installing a game from its signed download address.

#include <string>

#include "common/result.h"
#include "games/environment.h"
#include "games/install_progress.h"
#include "games/installed_game.h"

namespace kivora::games {

struct InstallRequest {
  std::string signed_url;
  std::string slug;
  std::string title;
  std::string version;
  std::string game_id;
  std::string cover_url;
  std::string sha256;  // the archive's expected SHA-256 in hexadecimal; empty: not checked
  // The program that starts the game, as the creator named it: an archive entry path with '/'
  // separators. Empty: chosen among the archive's executables (choose_game_executable).
  std::string launch_path;
  // The release's manifest (release_manifest.h) and its SHA-256 in hexadecimal; both or neither.
  // With them, every entry is checked against the manifest, and an update fetches only the
  // entries that changed (update_download.h).
  std::string manifest;
  std::string manifest_sha256;
};

// Checks the address, downloads the archive (resuming one cut short; for an update of a recorded
// installation, only what changed when the server answers ranges and either a manifest is given
// or no digest is asked), unpacks it into a staging
// folder and chooses the executable (the creator's launch path when given: it must name an .exe of
// the archive, else the installation is refused) and brings the player's files of an installed
// folder into it (installed_files.h: what the old build did not bring); only then does the new
// installation replace the game's old one, by renaming. Then it records the build's files, makes
// the desktop shortcut and records the game (last in the registry). An update of a game that runs
// is refused. The first failing step ends the installation with its error text; up to the
// replacement, a failure leaves a previous installation and its registry entry as they were.
// Installations of one game exclude each other, also across processes. A different game (another
// identifier) recorded under the same key, ASCII case aside, is refused before anything is
// downloaded, and keeps its folder, shortcut and entry.
Result<InstalledGame> install_game(const Environment& environment, const InstallRequest& request,
                                   const InstallControl& control = {});

}  // namespace kivora::games
