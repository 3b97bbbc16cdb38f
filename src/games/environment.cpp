/*
 * Builds the two kinds of Environment. One asks the platform for the current user's data root and
 * desktop on every call; the other always answers fixed paths captured by value. The limits keep
 * their defaults in both.
 */
#include "games/environment.h"

#include "kivora/build_config.h"
#include "platform/folders.h"

namespace kivora::games {

Environment Environment::for_current_user() {
  Environment environment;
  environment.data_directory = []() -> Result<std::filesystem::path> {
    // KIVORA_TRY returns the resolver's error; otherwise the application identifier is appended as
    // a sub-folder.
    return KIVORA_TRY(platform::user_data_root()) / std::string(config::app_identifier);
  };
  environment.desktop_folder = platform::desktop_folder;
  environment.backend_origin = std::string(config::backend_origin);
  return environment;
}

Environment Environment::with_folders(std::filesystem::path data_directory,
                                      std::filesystem::path desktop_folder,
                                      std::string backend_origin) {
  Environment environment;
  environment.data_directory = [data_directory]() -> Result<std::filesystem::path> {
    return data_directory;
  };
  environment.desktop_folder = [desktop_folder]() -> Result<std::filesystem::path> {
    return desktop_folder;
  };
  environment.backend_origin = std::move(backend_origin);
  return environment;
}

}  // namespace kivora::games
