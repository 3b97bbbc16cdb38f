#pragma once
// The text of the registry file `installed-games.json`: a JSON array of game objects, written in a
// fixed pretty-printed layout and read strictly.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "games/installed_game.h"

namespace kivora::games {

// Two-space indentation, one field per line in the fields' order, line feeds only and none after
// the closing bracket; `[]` for no game. Strings are escaped as JSON requires and no further.
std::string format_registry(const std::vector<InstalledGame>& games);

// Reads the games in file order. Keys of an object may come in any order and unknown keys are
// ignored; a missing field, a field that is not a string, a key given twice, a byte-order mark or
// anything after the array fails with a description naming the line and column.
Result<std::vector<InstalledGame>> parse_registry(std::string_view text);

}  // namespace kivora::games
