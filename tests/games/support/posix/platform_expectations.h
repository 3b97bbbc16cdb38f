#pragma once
// What the game manager's tests expect where systems differ: the HTTP client's and the system's
// texts, and how a desktop shortcut shows (a freedesktop launcher here).

#include <filesystem>
#include <string>

#include "support/files.h"

namespace kivora::testing {

// libcurl's descriptions.
inline const std::string timed_out_text = "Timeout was reached";
inline const std::string cut_transfer_prefix = "transfer closed with";
inline std::string refused_connection_prefix(int port) {
  return "Failed to connect to 127.0.0.1 port " + std::to_string(port);
}

// A folder that does not exist, listed.
inline const std::string missing_folder_text = "No such file or directory (os error 2)";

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
