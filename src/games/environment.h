#pragma once
// Where the game manager works and the limits it applies; the commands receive one of these.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"

namespace kivora::games {

struct Environment {
  // The application data directory (it holds the registry and the `games` folder). Asked anew by
  // every command; fails with the resolver's error text when it cannot be determined.
  std::function<Result<std::filesystem::path>()> data_directory;
  // The desktop folder where launchers are made and from which uninstalling removes them.
  std::function<Result<std::filesystem::path>()> desktop_folder;
  // Origin (scheme://host[:port]) of the backend; download addresses must point to its storage.
  std::string backend_origin;

  // Largest archive accepted, in bytes.
  std::uint64_t max_archive_size = 2'500'000'000;
  // Longest wait for a connection and the response head of a download.
  std::chrono::seconds response_timeout{30};
  // Longest time a download may go without receiving a byte.
  std::chrono::seconds stall_timeout{30};

  // The running user's folders and the backend of this build.
  static Environment for_current_user();
  // Fixed folders, created on demand; for tools and tests.
  static Environment with_folders(std::filesystem::path data_directory,
                                  std::filesystem::path desktop_folder, std::string backend_origin);
};

}  // namespace kivora::games
