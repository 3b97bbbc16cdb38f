#include "games/library.h"

#include <algorithm>
#include <set>

#include "games/archive_path.h"
#include "games/install_area.h"
#include "games/installed_files.h"
#include "games/play_time.h"
#include "games/registry.h"
#include "games/shortcut.h"
#include "games/slug.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

Result<std::filesystem::path> games_folder(const Environment& environment) {
  const std::filesystem::path data_directory = KIVORA_TRY(environment.data_directory());
  std::error_code error;
  std::filesystem::path games = std::filesystem::absolute(data_directory / "games", error);
  if (error) return fail(platform::system_error_text(error));
  return games;
}

// The game's install folder, `games/<key>` of this data directory, when the entry names exactly
// that folder; nullopt for an entry that names anything else (a damaged or hand-edited registry).
std::optional<std::filesystem::path> own_install_folder(const std::filesystem::path& games,
                                                        const InstalledGame& game) {
  const std::filesystem::path expected =
      (games / platform::path_from_text(game.slug)).lexically_normal();
  if (game.install_dir.empty() ||
      platform::path_from_text(game.install_dir).lexically_normal() != expected) {
    return std::nullopt;
  }
  return expected;
}

// Whether `path` lies below `folder`, by its names and, when both exist, once links are resolved.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto below = [](const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const std::filesystem::path relative = inner.lexically_relative(outer);
    return !relative.empty() && relative != "." && *relative.begin() != ".." &&
           !relative.is_absolute();
  };
  if (!below(path.lexically_normal(), folder)) return false;
  std::error_code missing;
  const std::filesystem::path real_path = std::filesystem::canonical(path, missing);
  if (missing) return true;  // starting it fails with the system's own text
  const std::filesystem::path real_folder = std::filesystem::canonical(folder, missing);
  return missing || below(real_path, real_folder);
}

// Removes the build's files from the folder, then the folders they leave empty, deepest first; the
// install folder itself goes too when nothing is left in it. Answers whether it went.
Result<bool> remove_build_files(const std::filesystem::path& folder, const InstalledFiles& build) {
  std::set<std::filesystem::path> parents;
  for (const InstalledFile& file : build.files) {
    const std::optional<std::filesystem::path> relative = safe_relative_path(file.path);
    if (!relative || relative->empty()) continue;
    const std::filesystem::path path = folder / *relative;
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) return fail(platform::system_error_text(error));
    for (std::filesystem::path parent = relative->parent_path(); !parent.empty();
         parent = parent.parent_path()) {
      parents.insert(folder / parent);
    }
  }
  // Longer paths first: a folder's subfolders go before it.
  std::vector<std::filesystem::path> deepest_first(parents.begin(), parents.end());
  std::ranges::sort(deepest_first, [](const auto& a, const auto& b) {
    return a.native().size() > b.native().size();
  });
  for (const std::filesystem::path& parent : deepest_first) {
    std::error_code not_empty;
    if (std::filesystem::is_empty(parent, not_empty) && !not_empty) {
      std::filesystem::remove(parent, not_empty);
    }
  }
  std::error_code not_empty;
  if (std::filesystem::is_empty(folder, not_empty) && !not_empty) {
    std::filesystem::remove(folder, not_empty);
    return !not_empty;
  }
  return false;
}

}  // namespace

Result<std::vector<InstalledGame>> list_installed_games(const Environment& environment) {
  return read_installed_games(environment);
}

Result<LaunchedGame> launch_game(const Environment& environment, std::string_view slug) {
  const std::vector<InstalledGame> registry = KIVORA_TRY(read_installed_games(environment));
  const InstalledGame* game = find_installed_game(registry, slug);
  if (game == nullptr) return fail("Jeu non installé");
  const std::filesystem::path games = KIVORA_TRY(games_folder(environment));

  // Only an executable inside the game's own install folder is started.
  const std::optional<std::filesystem::path> folder = own_install_folder(games, *game);
  const std::filesystem::path executable = platform::path_from_text(game->executable);
  if (!folder || !lies_inside(executable, *folder)) {
    return fail("Lancement impossible : " +
                platform::system_error_text(platform::access_denied_error()));
  }
  const auto started_at = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();
  Result<platform::StartedProgram> program = platform::start_program(executable, *folder);
  if (!program) return fail("Lancement impossible : " + program.error());
  return LaunchedGame{game->slug, *folder, std::move(*program), started_at, started};
}

Status uninstall_game(const Environment& environment, std::string_view slug,
                      bool keep_player_files) {
  const std::vector<InstalledGame> registry = KIVORA_TRY(read_installed_games(environment));
  const std::filesystem::path games = KIVORA_TRY(games_folder(environment));
  // A running game holds its files (Windows refuses to delete them) and would lose them midway.
  if (KIVORA_TRY(game_running(environment, slug))) return fail("Fermez le jeu avant de le désinstaller.");
  if (const InstalledGame* game = find_installed_game(registry, slug)) {
    // Only the game's own install folder is deleted; an entry naming any other folder loses its
    // entry and nothing else.
    // What stays of a recorded build is the player's alone: the record says so (empty), and the
    // next installation keeps all of it. Without a record nothing is known of what stays.
    bool only_player_files_stay = false;
    if (const std::optional<std::filesystem::path> folder = own_install_folder(games, *game)) {
      std::error_code error;
      const bool exists = std::filesystem::exists(std::filesystem::symlink_status(*folder, error));
      if (exists && keep_player_files) {
        const std::optional<InstalledFiles> build =
            KIVORA_TRY(read_installed_files(environment, game->slug));
        only_player_files_stay = build && !KIVORA_TRY(remove_build_files(*folder, *build));
      } else if (exists) {
        std::filesystem::remove_all(*folder, error);
        if (error) return fail(platform::system_error_text(error));
      }
    }
    if (only_player_files_stay) {
      KIVORA_TRY(write_installed_files(environment, game->slug, {}));
    } else {
      KIVORA_TRY(remove_installed_files(environment, game->slug));
    }
    // A shortcut that is already gone, or cannot be removed, does not stop the uninstallation.
    remove_desktop_shortcut(environment, game->title, game->slug);
  }
  // A download of the game cut short is no longer wanted either.
  InstallArea(games).discard(safe_slug(slug));
  return update_installed_games(
      environment, [&](std::vector<InstalledGame>& games) { remove_installed_games(games, slug); });
}

Result<PlayerFiles> player_files(const Environment& environment, std::string_view slug) {
  const std::vector<InstalledGame> registry = KIVORA_TRY(read_installed_games(environment));
  const InstalledGame* game = find_installed_game(registry, slug);
  if (game == nullptr) return fail("Jeu non installé");
  const std::filesystem::path games = KIVORA_TRY(games_folder(environment));
  const std::optional<std::filesystem::path> folder = own_install_folder(games, *game);
  const std::optional<InstalledFiles> build =
      KIVORA_TRY(read_installed_files(environment, game->slug));
  PlayerFiles found;
  std::error_code missing;
  if (!folder || !build || !std::filesystem::is_directory(*folder, missing)) return found;
  const std::set<std::string> build_paths = build->paths();
  const InstalledFiles in_folder = KIVORA_TRY(files_below(*folder));
  for (const InstalledFile& file : in_folder.files) {
    if (build_paths.contains(file.path)) continue;
    ++found.files;
    found.bytes += file.size;
  }
  return found;
}

Status open_game_folder(const Environment& environment, std::string_view slug) {
  const std::vector<InstalledGame> registry = KIVORA_TRY(read_installed_games(environment));
  const InstalledGame* game = find_installed_game(registry, slug);
  if (game == nullptr) return fail("Jeu non installé");
  const std::filesystem::path games = KIVORA_TRY(games_folder(environment));
  const std::optional<std::filesystem::path> folder = own_install_folder(games, *game);
  if (!folder) {
    return fail("Ouverture du dossier impossible : " +
                platform::system_error_text(platform::access_denied_error()));
  }
  std::error_code missing;
  if (!std::filesystem::is_directory(*folder, missing)) {
    return fail("Ouverture du dossier impossible : " +
                platform::system_error_text(missing ? missing
                                                    : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  Status shown = platform::show_folder(*folder);
  if (!shown) return fail("Ouverture du dossier impossible : " + shown.error());
  return {};
}

Result<std::vector<bool>> games_running(const Environment& environment,
                                        const std::vector<std::string>& keys) {
  const std::filesystem::path games = KIVORA_TRY(games_folder(environment));
  std::vector<std::filesystem::path> folders;
  for (const std::string& key : keys) folders.push_back(games / platform::path_from_text(safe_slug(key)));
  return platform::programs_running_in(folders);
}

Result<bool> game_running(const Environment& environment, std::string_view slug) {
  const bool running = KIVORA_TRY(games_running(environment, {std::string(slug)})).front();
  return running;
}

Result<std::vector<GameActivity>> game_activity(const Environment& environment) {
  const std::vector<InstalledGame> registry = KIVORA_TRY(read_installed_games(environment));
  std::vector<std::string> keys;
  for (const InstalledGame& game : registry) keys.push_back(game.slug);
  const std::vector<bool> running = KIVORA_TRY(games_running(environment, keys));
  std::vector<GameActivity> activity;
  for (std::size_t i = 0; i < registry.size(); ++i) {
    activity.push_back({registry[i].slug, KIVORA_TRY(read_play_time(environment, safe_slug(registry[i].slug))),
                        running[i]});
  }
  return activity;
}

}  // namespace kivora::games
