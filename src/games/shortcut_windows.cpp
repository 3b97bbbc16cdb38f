#include "games/powershell_shortcut.h"
#include "games/shortcut.h"
#include "platform/process.h"

namespace kivora::games {

std::string shortcut_file_name(std::string_view title) {
  return safe_display_name(title) + ".lnk";
}

Status create_desktop_shortcut(const Environment&, std::string_view title, std::string_view target,
                               std::string_view folder) {
  // PowerShell asks the system for the desktop known folder itself, redirected or not.
  Result<int> exit_code = platform::run_and_wait(
      "powershell", powershell_shortcut_arguments(safe_display_name(title), target, folder));
  KIVORA_TRY(exit_code);
  if (*exit_code != 0) return fail("Impossible de créer le raccourci Bureau.");
  return {};
}

}  // namespace kivora::games
