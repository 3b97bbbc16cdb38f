#include "games/desktop_entry.h"
#include "games/shortcut.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kivora::games {

std::string shortcut_file_name(std::string_view title) {
  return safe_display_name(title) + ".desktop";
}

Status create_desktop_shortcut(const Environment& environment, std::string_view title,
                               std::string_view target, std::string_view folder) {
  Result<std::filesystem::path> desktop = environment.desktop_folder();
  KIVORA_TRY(desktop);
  // Desktop folders are made on demand on Linux; a fresh account may not have one yet.
  std::error_code ignored;
  std::filesystem::create_directories(*desktop, ignored);

  const std::filesystem::path launcher =
      *desktop / platform::path_from_text(shortcut_file_name(title));
  if (!platform::replace_file(launcher, desktop_entry(safe_display_name(title), target, folder)) ||
      !platform::make_executable(launcher)) {
    return fail("Impossible de créer le raccourci Bureau.");
  }
  return {};
}

}  // namespace kivora::games
