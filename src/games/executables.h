#pragma once
// Finding a game's executables among the unpacked files, and choosing the one that starts the
// game: never an engine's crash handler, an installer or a redistributable when the game itself
// is there. The README's game manager part lists the layouts this is known to choose well for.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kivora::games {

// Deepest folder level searched below the install folder (level 0).
inline constexpr int deepest_searched_level = 8;

// Whether a file name has the extension "exe" in any letter case; a name such as ".exe", whose
// only dot is its first character, has no extension.
bool is_executable_name(std::string_view file_name);

// What the choice looks at, as paths relative to the game's folder: UTF-8, components joined by
// '/', in listing order (depth first).
struct GameFiles {
  std::vector<std::string> executables;
  std::vector<std::string> folders;
};

// The executables and the folders in `folder` and, down to `deepest_searched_level`, in its
// sub-folders (links are followed). Fails with the system's error text when a folder cannot be
// listed.
Result<GameFiles> list_game_files(const std::filesystem::path& folder);

// The executable that starts the game titled `title` (installed as `slug`), among `files`; nullopt
// when there is none. In order of preference:
//   1. a program that is no helper (crash handlers and reporters, installers and uninstallers,
//      redistributables and prerequisites, engine and runtime helpers, anything in a folder of
//      redistributables, `X.console.exe` beside `X.exe`), as long as there is one;
//   2. outside an `Engine` folder (an Unreal build's own binaries);
//   3. `X.exe` beside the `X_Data` folder of a Unity build;
//   4. named after the game: its name without ".exe" is the title or the slug, ignoring letter
//      case, accents, spaces and punctuation;
//   5. the shallowest, then the first in name order (ignoring letter case).
// Pure: it looks at the names alone.
std::optional<std::string> choose_game_executable(const GameFiles& files, std::string_view title,
                                                  std::string_view slug);

// A text reduced to what names are compared by: letters and digits, without accents, case folded
// ("Forêt nocturne II" and "foret-nocturne-ii" both give "foretnocturneii").
std::string comparable_name(std::string_view text);

}  // namespace kivora::games
