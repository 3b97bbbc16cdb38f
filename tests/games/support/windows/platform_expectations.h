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

#include "environment_variables.h"
#include "games/shortcut.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "recording_program.h"
#include "support/files.h"

namespace kivora::testing {

// WinHTTP's descriptions, as the system words them.
inline const std::string timed_out_text = platform::system_error_text(ERROR_WINHTTP_TIMEOUT);
inline const std::string cut_transfer_prefix =
    platform::system_error_text(ERROR_WINHTTP_CONNECTION_ERROR);
inline std::string refused_connection_prefix(int) {
  return platform::system_error_text(ERROR_WINHTTP_CANNOT_CONNECT);
}

// A folder that does not exist, listed.
inline const std::string missing_folder_text = platform::system_error_text(ERROR_PATH_NOT_FOUND);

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
