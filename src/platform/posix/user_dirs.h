#pragma once
// Reading the user's folders from the XDG user-directories file (~/.config/user-dirs.dirs), which
// holds shell assignments such as XDG_DESKTOP_DIR="$HOME/Bureau".

#include <optional>
#include <string>
#include <string_view>

namespace kivora::platform {

// The folder that `file_text` assigns to the variable `name` (the last assignment wins), with
// $HOME replaced by `home`; nullopt when there is none or it is neither below $HOME nor absolute.
std::optional<std::string> user_dir_from_user_dirs(std::string_view file_text,
                                                   std::string_view name, std::string_view home);

inline std::optional<std::string> desktop_dir_from_user_dirs(std::string_view file_text,
                                                             std::string_view home) {
  return user_dir_from_user_dirs(file_text, "XDG_DESKTOP_DIR", home);
}

}  // namespace kivora::platform
