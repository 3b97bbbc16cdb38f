#pragma once
// What the game manager's tests expect where systems differ: the HTTP client's and the system's
// texts, and how a desktop shortcut shows (powershell.exe started to make a .lnk: a stand-in
// that records its arguments, since the tests cannot rely on PowerShell).

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "environment_variables.h"
#include "games/environment.h"
#include "games/shortcut.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "recording_program.h"
#include "support/files.h"
#include "system_expectations.h"

namespace kivora::testing {

// WinHTTP's descriptions, as the system words them.
inline const std::string timed_out_text = platform::system_error_text(ERROR_WINHTTP_TIMEOUT);
inline const std::string cut_transfer_prefix =
    platform::system_error_text(ERROR_WINHTTP_CONNECTION_ERROR);
inline std::string refused_connection_prefix(int) {
  return platform::system_error_text(ERROR_WINHTTP_CANNOT_CONNECT);
}

// A game started from a folder that is gone, the program with it: the system names whichever it
// checks first.
inline const std::vector<std::string> gone_game_texts = {
    platform::system_error_text(ERROR_FILE_NOT_FOUND),
    platform::system_error_text(ERROR_PATH_NOT_FOUND),
    platform::system_error_text(ERROR_DIRECTORY)};

// A data folder that cannot be made: a file stands where one of its folders should be. Windows
// names one of several errors, depending on where the path stops being a folder.
inline bool file_in_the_way(const std::string& text) {
  return text.find(" (os error ") != std::string::npos && text.ends_with(")");
}

// The program that opens a folder in the user's file manager, found in PATH.
inline const std::string file_manager_program = "explorer";

inline const std::string shortcut_extension = ".lnk";

// The user's desktop (platform::desktop_folder) is `profile`\Desktop for one test.
class ScopedUserProfile {
 public:
  explicit ScopedUserProfile(const std::filesystem::path& profile) {
    environment_.set("USERPROFILE", platform::path_text(profile));
  }

 private:
  ScopedEnvironment environment_;
};

// Leaves the desktop shortcut of an installed game, as its installation does: a file under the
// shortcut's name (making a real one needs PowerShell).
inline Status place_shortcut(const games::Environment& environment, const std::string& title,
                             const std::string&, const std::string&, const std::string&) {
  write_text(*environment.desktop_folder() /
                 platform::path_from_text(games::shortcut_file_name(title)),
             "lnk");
  return {};
}

// Installed paths that lead outside the games folder in ways of this system: forward slashes,
// and a path relative to the current folder of a drive. `removed` goes with the game's
// uninstallation.
struct OutsidePath {
  std::string key;
  std::string install_dir;
  std::string executable;
  std::optional<std::filesystem::path> removed;
};
inline std::vector<OutsidePath> system_outside_paths(const std::filesystem::path& games,
                                                     const std::filesystem::path& outsider) {
  const std::string folder = platform::path_text(games);
  const std::string drive = folder.substr(0, 2);  // "C:"
  return {{"slashes", folder + "/slashes/../../../Documents", platform::path_text(outsider), {}},
          {"drive-relative", drive + "Documents", drive + "Documents\\run.exe", {}}};
}

// The desktop shortcuts of the games installed in a test: the powershell.exe found in PATH is a
// recording stand-in, in a folder of `root`.
class DesktopShortcuts {
 public:
  explicit DesktopShortcuts(const std::filesystem::path& desktop)
      : powershell_(desktop.parent_path() / "powershell-bin" / "powershell.exe") {
    place_recording_program(powershell_);
    path_.set("PATH", platform::path_text(powershell_.parent_path()));
  }

  // Whether the last shortcut made was the one of `title`.
  bool made_for(const std::string& title) const {
    if (!std::filesystem::exists(with_suffix(powershell_, L".record"))) return false;
    const std::optional<Recorded> recorded = recorded_by(powershell_);
    const std::string name = games::safe_display_name(title);
    return recorded && std::ranges::any_of(recorded->arguments, [&](const std::string& argument) {
             return argument.find(name) != std::string::npos;
           });
  }
  // The next shortcuts cannot be made (PowerShell fails), until mended.
  void break_them() const {
    std::filesystem::remove(with_suffix(powershell_, L".record"));
    write_text(with_suffix(powershell_, L".exit-code"), "1");
  }
  void mend() const { write_text(with_suffix(powershell_, L".exit-code"), "0"); }

 private:
  std::filesystem::path powershell_;
  ScopedEnvironment path_;
};

}  // namespace kivora::testing
