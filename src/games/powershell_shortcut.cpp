/*
 * Builds the PowerShell arguments that save a desktop shortcut. Each caller-given string is passed
 * through powershell_quote before it goes between the script's single quotes.
 */
#include "games/powershell_shortcut.h"

#include <array>

namespace kivora::games {

std::string powershell_quote(std::string_view text) {
  // U+2018 to U+201B in UTF-8: E2 80 98 to E2 80 9B.
  std::string quoted;
  quoted.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      quoted += "''";
    } else if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      const std::string_view quote = text.substr(i, 3);
      quoted.append(quote);
      quoted.append(quote);
      // The whole three-byte quote is appended twice; this step plus the loop's increment moves
      // past all three bytes.
      i += 2;
    } else {
      quoted += text[i];
    }
  }
  return quoted;
}

std::string powershell_shortcut_script(std::string_view name, std::string_view target,
                                       std::string_view folder) {
  return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut("
         "[Environment]::GetFolderPath('Desktop') + '\\" +
         powershell_quote(name) + ".lnk');$s.TargetPath='" + powershell_quote(target) +
         "';$s.WorkingDirectory='" + powershell_quote(folder) + "';$s.Save()";
}

std::vector<std::string> powershell_shortcut_arguments(std::string_view name,
                                                       std::string_view target,
                                                       std::string_view folder) {
  // `-Command` takes the entire script as its one following argument.
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
          "Bypass",     "-Command",        powershell_shortcut_script(name, target, folder)};
}

}  // namespace kivora::games
