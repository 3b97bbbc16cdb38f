/*
 * Finds the user's folders on POSIX following the XDG conventions. home_folder takes $HOME, else
 * the password database entry of the real user id. user_data_root uses XDG_DATA_HOME when it is
 * absolute, else ~/.local/share. desktop_folder and download_folder look their variable up in
 * user-dirs.dirs under the XDG configuration folder, falling back to a fixed name under home.
 * show_folder hands the folder to xdg-open.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/posix/user_dirs.h"

namespace kivora::platform {
namespace {

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

Result<std::filesystem::path> home_folder() {
  // An empty HOME counts as unset and falls through to the password database.
  if (std::string home = environment_value("HOME"); !home.empty())
    return std::filesystem::path(home);

  // The buffer holds the entry's strings. When the call fails, for example with ERANGE because the
  // buffer is too small, or finds no entry, the error below is returned.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return fail("Dossier personnel de l'utilisateur introuvable.");
}

// An XDG base-directory variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> xdg_folder(const char* variable) {
  std::filesystem::path folder = environment_value(variable);
  // A relative or empty value gives nullopt, and the caller uses its default instead.
  if (folder.is_absolute()) return folder;
  return std::nullopt;
}

// The folder the user-directories file assigns to `variable`, else $HOME/`fallback`.
Result<std::filesystem::path> user_folder(std::string_view variable, const char* fallback) {
  const std::filesystem::path home = KIVORA_TRY(home_folder());
  // XDG_CONFIG_HOME counts only when absolute, otherwise ~/.config is used.
  const std::filesystem::path config = xdg_folder("XDG_CONFIG_HOME").value_or(home / ".config");
  // A missing or unreadable user-dirs.dirs is not an error; the $HOME fallback below is used
  // instead.
  if (Result<std::string> user_dirs = read_file(config / "user-dirs.dirs")) {
    if (auto folder = user_dir_from_user_dirs(*user_dirs, variable, home.string())) {
      return std::filesystem::path(*folder);
    }
  }
  return home / fallback;
}

}  // namespace

Result<std::filesystem::path> user_data_root() {
  if (auto folder = xdg_folder("XDG_DATA_HOME")) return *folder;
  return KIVORA_TRY(home_folder()) / ".local" / "share";
}

Result<std::filesystem::path> desktop_folder() {
  return user_folder("XDG_DESKTOP_DIR", "Desktop");
}

Result<std::filesystem::path> download_folder() {
  return user_folder("XDG_DOWNLOAD_DIR", "Downloads");
}

// The desktop's own choice of file manager, as every freedesktop desktop names it.
Status show_folder(const std::filesystem::path& folder) {
  return start_from_path("xdg-open", {path_text(folder)});
}

}  // namespace kivora::platform
