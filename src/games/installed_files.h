#pragma once
// Which files of a game's install folder came from its build: per installed game, the file
// `installed-files/<key>.json` beside the registry (the registry keeps its own fields), replaced
// whole under the lock `installed-files.lock`. Every other file of the folder is the player's (what
// the game wrote: saves, settings, mods), which updates and uninstalls that keep the player's files
// leave in place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "games/environment.h"

namespace kivora::games {

struct InstalledFile {
  std::string path;  // relative to the install folder, '/' separators, UTF-8
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc32;  // as the archive declared it, when known

  friend bool operator==(const InstalledFile&, const InstalledFile&) = default;
};

struct InstalledFiles {
  std::vector<InstalledFile> files;  // in path order

  std::set<std::string> paths() const;
  friend bool operator==(const InstalledFiles&, const InstalledFiles&) = default;
};

// The game's build files; nullopt for a game installed before they were recorded, and for a file
// that cannot be read as such (either way nothing in the folder is known to be the build's).
Result<std::optional<InstalledFiles>> read_installed_files(const Environment& environment,
                                                           std::string_view key);
Status write_installed_files(const Environment& environment, std::string_view key,
                             const InstalledFiles& files);
Status remove_installed_files(const Environment& environment, std::string_view key);

// The file's text and its reading: {"files":[{"path": "...", "size": N, "crc32": N}, ...]}, crc32
// left out when unknown.
std::string format_installed_files(const InstalledFiles& files);
std::optional<InstalledFiles> parse_installed_files(std::string_view text);

// `path` relative to `folder`, as the manifest names it: '/' separators, UTF-8.
std::string relative_text(const std::filesystem::path& path, const std::filesystem::path& folder);

// Every file below `folder` (links included, not followed; folders left out), as relative paths.
Result<InstalledFiles> files_below(const std::filesystem::path& folder);

// Puts `from` at `to` without touching `from`: a second name for the same file where the file
// system allows it (instant, and no room taken), else a copy; a link stays a link.
Status carry_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kivora::games
