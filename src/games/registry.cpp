/*
 * Reads and writes the registry file whole and offers helpers that edit the list in memory.
 * update_installed_games ties these together: it takes the lock, reads, applies the caller's
 * change and writes, in that order. The lookup and removal helpers compare stored slugs against
 * safe_slug of the query.
 */
#include "games/registry.h"

#include <algorithm>

#include "games/registry_format.h"
#include "games/slug.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace kivora::games {

Result<std::filesystem::path> installed_games_path(const Environment& environment) {
  const std::filesystem::path folder = KIVORA_TRY(environment.data_directory());
  std::error_code error;
  // Readers create the data directory too; only a failure to create it is an error.
  std::filesystem::create_directories(folder, error);
  if (error) return fail(platform::system_error_text(error));
  return folder / "installed-games.json";
}

Result<std::vector<InstalledGame>> read_installed_games(const Environment& environment) {
  const std::filesystem::path path = KIVORA_TRY(installed_games_path(environment));
  std::error_code unreadable;
  // An error while checking the file counts the same as no file and gives an empty list; read and
  // parse failures after that are returned.
  const std::filesystem::file_status file = std::filesystem::status(path, unreadable);
  if (unreadable || !std::filesystem::exists(file)) return std::vector<InstalledGame>();
  return parse_registry(KIVORA_TRY(platform::read_file(path)));
}

Status write_installed_games(const Environment& environment,
                             const std::vector<InstalledGame>& games) {
  const std::filesystem::path path = KIVORA_TRY(installed_games_path(environment));
  return platform::replace_file(path, format_registry(games));
}

Status update_installed_games(const Environment& environment,
                              const std::function<void(std::vector<InstalledGame>&)>& change) {
  const std::filesystem::path path = KIVORA_TRY(installed_games_path(environment));
  // The lock is acquired before the read, and the lock object lives past the write, so no other
  // updater can change the file in between.
  const platform::FileLock lock =
      KIVORA_TRY(platform::FileLock::acquire(path.parent_path() / "installed-games.lock"));
  std::vector<InstalledGame> games = KIVORA_TRY(read_installed_games(environment));
  change(games);
  // The file is written back even when the change left the list as it was.
  return write_installed_games(environment, games);
}

const InstalledGame* find_installed_game(const std::vector<InstalledGame>& games,
                                         std::string_view slug) {
  // Only the query goes through safe_slug; stored slugs are compared exactly as written.
  const std::string key = safe_slug(slug);
  const auto found = std::find_if(games.begin(), games.end(),
                                  [&](const InstalledGame& game) { return game.slug == key; });
  return found == games.end() ? nullptr : &*found;
}

// The new game's slug is compared as given, without safe_slug, and the game moves to the end of
// the list.
void replace_installed_game(std::vector<InstalledGame>& games, InstalledGame game) {
  std::erase_if(games, [&](const InstalledGame& installed) { return installed.slug == game.slug; });
  games.push_back(std::move(game));
}

void remove_installed_games(std::vector<InstalledGame>& games, std::string_view slug) {
  const std::string key = safe_slug(slug);
  std::erase_if(games, [&](const InstalledGame& installed) { return installed.slug == key; });
}

}  // namespace kivora::games
