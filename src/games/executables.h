#pragma once
// Finding a game's executable among the unpacked files.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kivora::games {

// Deepest folder level searched below the install folder (level 0).
inline constexpr int deepest_searched_level = 8;

// Whether a file name has the extension "exe" in any letter case; a name such as ".exe", whose
// only dot is its first character, has no extension.
bool is_executable_name(std::string_view file_name);

// Appends every executable in `folder` and, depth first in listing order, in its sub-folders down
// to `deepest_searched_level` (links are followed). Fails with the system's error text when a
// folder cannot be listed.
Status find_executables(const std::filesystem::path& folder,
                        std::vector<std::filesystem::path>& found, int level);

// The shallowest executable; among equally deep ones, the first found.
std::optional<std::filesystem::path> choose_executable(std::vector<std::filesystem::path> found);

}  // namespace kivora::games
