#pragma once
// The desktop shortcut that every installation leaves: a .lnk made through PowerShell on Windows,
// a freedesktop launcher (.desktop) elsewhere.

#include <string>
#include <string_view>

#include "common/result.h"
#include "games/environment.h"

namespace kivora::games {

// The shortcut's name for a game title: hidden characters (common/hidden_characters.h: controls,
// bidirectional controls, zero-width and other invisible ones), <>:\|?*/ and leading dots
// removed, at most 100 characters, "Kivora Game" when nothing but white space is left.
std::string safe_display_name(std::string_view title);

// The shortcut's file name in the desktop folder for a game title.
std::string shortcut_file_name(std::string_view title);

// Makes (or remakes) the desktop shortcut named after `title` that starts `target` in `folder`,
// for the game `game_key`. On Linux the launcher is marked with the key; a file of that name that
// is not this game's launcher is left alone and the next free name "<name> (2).desktop", … is
// taken.
Status create_desktop_shortcut(const Environment& environment, std::string_view title,
                               std::string_view target, std::string_view folder,
                               std::string_view game_key);

// Removes the game's desktop shortcut: on Linux every launcher marked with the game's key and
// nothing else; on Windows the .lnk named after the title. Failures are ignored.
void remove_desktop_shortcut(const Environment& environment, std::string_view title,
                             std::string_view game_key);

}  // namespace kivora::games
