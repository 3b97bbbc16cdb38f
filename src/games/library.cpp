#include "games/library.h"

#include "games/registry.h"
#include "games/shortcut.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivora::games {

Result<std::vector<InstalledGame>> list_installed_games(const Environment& environment) {
  return read_installed_games(environment);
}

Status launch_game(const Environment& environment, std::string_view slug) {
  Result<std::vector<InstalledGame>> registry = read_installed_games(environment);
  KIVORA_TRY(registry);
  const InstalledGame* game = find_installed_game(*registry, slug);
  if (game == nullptr) return fail("Jeu non installé");
  Status started = platform::start_detached(platform::path_from_text(game->executable),
                                            platform::path_from_text(game->install_dir));
  if (!started) return fail("Lancement impossible : " + started.error());
  return {};
}

Status uninstall_game(const Environment& environment, std::string_view slug) {
  Result<std::vector<InstalledGame>> registry = read_installed_games(environment);
  KIVORA_TRY(registry);
  if (const InstalledGame* game = find_installed_game(*registry, slug)) {
    const std::filesystem::path install_folder = platform::path_from_text(game->install_dir);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::status(install_folder, error))) {
      std::filesystem::remove_all(install_folder, error);
      if (error) return fail(platform::system_error_text(error));
    }
    // A shortcut that is already gone, or cannot be removed, does not stop the uninstallation.
    if (Result<std::filesystem::path> desktop = environment.desktop_folder()) {
      std::filesystem::remove(*desktop / platform::path_from_text(shortcut_file_name(game->title)),
                              error);
    }
  }
  remove_installed_games(*registry, slug);
  return write_installed_games(environment, *registry);
}

}  // namespace kivora::games
