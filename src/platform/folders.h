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

}  // namespace kivora::platform
