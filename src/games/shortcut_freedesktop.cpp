#include <algorithm>
#include <vector>

#include "games/desktop_entry.h"
#include "games/shortcut.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

// "<name>.desktop", "<name> (2).desktop", … up to this number.
constexpr unsigned last_launcher_number = 100;
// A launcher is a small file; a larger one is not read.
constexpr std::uintmax_t largest_launcher = 64 * 1024;

std::filesystem::path launcher_path(const std::filesystem::path& desktop, std::string_view title,
                                    unsigned number) {
  std::string name = safe_display_name(title);
  if (number > 1) name += " (" + std::to_string(number) + ")";
  return desktop / platform::path_from_text(name + ".desktop");
}

bool is_launcher_of(const std::filesystem::path& file, std::string_view game_key) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > largest_launcher) return false;
  Result<std::string> text = platform::read_file(file);
  return text && launcher_game_key(*text) == game_key;
}

// The launchers in `desktop` marked with the game's key.
std::vector<std::filesystem::path> launchers_of(const std::filesystem::path& desktop,
                                                std::string_view game_key) {
  std::vector<std::filesystem::path> launchers;
  Result<std::vector<std::filesystem::path>> entries = platform::folder_entries(desktop);
  if (!entries) return launchers;
  for (const std::filesystem::path& entry : *entries) {
    std::error_code error;
    if (entry.extension() == ".desktop" && std::filesystem::is_regular_file(entry, error) &&
        is_launcher_of(entry, game_key)) {
      launchers.push_back(entry);
    }
  }
  return launchers;
}

Status write_launcher(const std::filesystem::path& path, std::string_view content, bool is_new) {
  if (is_new) {
    platform::OutputFile file = KIVORA_TRY(platform::OutputFile::create_new(path));
    Status written = file.write(content);
    if (written) written = file.close();
    if (!written) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return written;
    }
  } else {
    KIVORA_TRY(platform::replace_file(path, content));
  }
  return platform::make_executable(path);
}

}  // namespace

std::string shortcut_file_name(std::string_view title) {
  return safe_display_name(title) + ".desktop";
}

Status create_desktop_shortcut(const Environment& environment, std::string_view title,
                               std::string_view target, std::string_view folder,
                               std::string_view game_key) {
  constexpr std::string_view failed = "Impossible de créer le raccourci Bureau.";
  const std::filesystem::path desktop = KIVORA_TRY(environment.desktop_folder());
  // Desktop folders are made on demand on Linux; a fresh account may not have one yet.
  std::error_code ignored;
  std::filesystem::create_directories(desktop, ignored);
  const std::string content = desktop_entry(safe_display_name(title), target, folder, game_key);

  // The game's own launcher under one of the title's names is rewritten in place; launchers of
  // the game under other names (an earlier title) go.
  std::vector<std::filesystem::path> own = launchers_of(desktop, game_key);
  for (unsigned number = 1; number <= last_launcher_number; ++number) {
    const std::filesystem::path path = launcher_path(desktop, title, number);
    if (std::find(own.begin(), own.end(), path) == own.end()) continue;
    for (const std::filesystem::path& other : own) {
      if (other != path) std::filesystem::remove(other, ignored);
    }
    if (!write_launcher(path, content, false)) return fail(std::string(failed));
    return {};
  }
  for (const std::filesystem::path& other : own) std::filesystem::remove(other, ignored);

  // Otherwise the first free name; a file that is there already, the user's own, stays.
  for (unsigned number = 1; number <= last_launcher_number; ++number) {
    const std::filesystem::path path = launcher_path(desktop, title, number);
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) continue;
    if (write_launcher(path, content, true)) return {};
    // Taken meanwhile by another process: try the next name.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) break;
  }
  return fail(std::string(failed));
}

void remove_desktop_shortcut(const Environment& environment, std::string_view,
                             std::string_view game_key) {
  Result<std::filesystem::path> desktop = environment.desktop_folder();
  if (!desktop) return;
  for (const std::filesystem::path& launcher : launchers_of(*desktop, game_key)) {
    std::error_code ignored;
    std::filesystem::remove(launcher, ignored);
  }
}

}  // namespace kivora::games
