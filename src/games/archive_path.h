#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kivora::games {

// The path, relative to the install folder, at which an archive entry named `name` is unpacked;
// both '/' and '\' separate. nullopt for a name that must be skipped: one holding a NUL, an
// absolute one (a leading separator, a drive such as "C:"), or one whose ".." components climb
// above the top level at any point.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

}  // namespace kivora::games
