#pragma once
// Per-user folders the game manager works in.

#include <filesystem>

#include "common/result.h"

namespace kivora::platform {

// The folder below which applications keep their per-user data: the roaming application-data
// known folder on Windows, $XDG_DATA_HOME (default ~/.local/share) elsewhere.
Result<std::filesystem::path> user_data_root();

// The user's desktop folder: USERPROFILE\Desktop on Windows; the XDG desktop directory, else
// $HOME/Desktop, elsewhere.
Result<std::filesystem::path> desktop_folder();

// The user's download folder: the Downloads known folder on Windows (made when missing); the XDG
// download directory, else $HOME/Downloads, elsewhere.
Result<std::filesystem::path> download_folder();

// Opens `folder` in the user's file manager (`xdg-open`, Explorer), found in PATH; answers once
// that program has started. Fails with the system's error text when it cannot be started.
Status show_folder(const std::filesystem::path& folder);

}  // namespace kivora::platform
