#pragma once
// The freedesktop launcher file (Desktop Entry) that stands for a desktop shortcut on Linux.

#include <optional>
#include <string>
#include <string_view>

namespace kivora::games {

// A launcher named `name` that runs `target` with no arguments in `folder`, with every value
// escaped so that spaces, quotes, backslashes, '$' and '%' in the paths reach the program intact.
// It carries the key `X-Kivora-Game` with the game's key: the mark of the launchers this program
// made, the only ones it ever replaces or removes.
std::string desktop_entry(std::string_view name, std::string_view target, std::string_view folder,
                          std::string_view game_key);

// The game key of a launcher this program made: the value of `X-Kivora-Game` in the
// [Desktop Entry] group; nullopt for any other file.
std::optional<std::string> launcher_game_key(std::string_view launcher);

}  // namespace kivora::games
