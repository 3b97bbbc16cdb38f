#include "games/powershell_shortcut.h"
#include "games/shortcut.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kivora::games {

std::string shortcut_file_name(std::string_view title) {
  return safe_display_name(title) + ".lnk";
}

Status create_desktop_shortcut(const Environment&, std::string_view title, std::string_view target,
                               std::string_view folder, std::string_view) {
  // PowerShell asks the system for the desktop known folder itself, redirected or not.
  const int exit_code = KIVORA_TRY(platform::run_and_wait(
      "powershell", powershell_shortcut_arguments(safe_display_name(title), target, folder)));
  if (exit_code != 0) return fail("Impossible de créer le raccourci Bureau.");
  return {};
}

void remove_desktop_shortcut(const Environment& environment, std::string_view title,
                             std::string_view) {
  // USERPROFILE\Desktop, which need not be the folder the shortcut was made in.
  if (Result<std::filesystem::path> desktop = environment.desktop_folder()) {
    std::error_code ignored;
    std::filesystem::remove(*desktop / platform::path_from_text(shortcut_file_name(title)),
                            ignored);
  }
}

}  // namespace kivora::games
