#pragma once
// What the game manager's tests expect where systems differ: the HTTP client's and the system's
// texts, the user's desktop, and how a desktop shortcut shows (a freedesktop launcher here).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "environment_variables.h"
#include "games/environment.h"
#include "games/shortcut.h"
#include "platform/text.h"
#include "support/files.h"
#include "system_expectations.h"

namespace kivora::testing {

// libcurl's descriptions.
inline const std::string timed_out_text = "Timeout was reached";
inline const std::string cut_transfer_prefix = "transfer closed with";
inline std::string refused_connection_prefix(int port) {
  return "Failed to connect to 127.0.0.1 port " + std::to_string(port);
}

// A game started from a folder that is gone, the program with it.
inline const std::vector<std::string> gone_game_texts = {"No such file or directory (os error 2)"};

// A data folder that cannot be made: a file stands where one of its folders should be.
inline bool file_in_the_way(const std::string& text) {
  return text == "Not a directory (os error 20)";
}

// The program that opens a folder in the user's file manager, found in PATH.
inline const std::string file_manager_program = "xdg-open";

inline const std::string shortcut_extension = ".desktop";

// The user's desktop (platform::desktop_folder) is `profile`/Desktop for one test.
class ScopedUserProfile {
 public:
  explicit ScopedUserProfile(const std::filesystem::path& profile) {
    environment_.set("HOME", profile.string());
    environment_.set("XDG_CONFIG_HOME", std::nullopt);
  }

 private:
  ScopedEnvironment environment_;
};

// Leaves the desktop shortcut of an installed game, as its installation does.
inline Status place_shortcut(const games::Environment& environment, const std::string& title,
                             const std::string& target, const std::string& folder,
                             const std::string& key) {
  return create_desktop_shortcut(environment, title, target, folder, key);
}

// Installed paths that lead outside the games folder in ways of this system: a link inside the
// game's own folder to a program elsewhere. `removed` goes with the game's uninstallation.
struct OutsidePath {
  std::string key;
  std::string install_dir;
  std::string executable;
  std::optional<std::filesystem::path> removed;
};
inline std::vector<OutsidePath> system_outside_paths(const std::filesystem::path& games,
                                                     const std::filesystem::path& outsider) {
  std::filesystem::create_directories(games / "linked");
  std::filesystem::create_symlink(outsider, games / "linked/Game.exe");
  return {{"linked", (games / "linked").string(), (games / "linked/Game.exe").string(),
           games / "linked"}};
}

// The desktop shortcuts of the games installed in a test, made in `desktop`.
class DesktopShortcuts {
 public:
  explicit DesktopShortcuts(std::filesystem::path desktop) : desktop_(std::move(desktop)) {}

  bool made_for(const std::string& title) const {
    return std::filesystem::exists(desktop_ / (title + ".desktop"));
  }
  // The next shortcuts cannot be made (a file takes the desktop folder's name), until mended.
  void break_them() const { write_text(desktop_, "not a folder"); }
  void mend() const { std::filesystem::remove(desktop_); }

 private:
  std::filesystem::path desktop_;
};

}  // namespace kivora::testing
