#pragma once

#include <string>

namespace kivora::games {

// One installed game, as the registry records it and the commands answer it (fields in this order).
struct InstalledGame {
  std::string game_id;  // the game's identifier in the backend
  std::string slug;     // safe_slug of the page's slug: the registry key and install folder name
  std::string title;
  std::string version;
  std::string install_dir;  // absolute path of the install folder
  std::string executable;   // absolute path of the chosen executable, inside install_dir
  std::string cover_url;

  friend bool operator==(const InstalledGame&, const InstalledGame&) = default;
};

}  // namespace kivora::games
