#include "main/desktop_platform.h"

#include <windows.h>

#include <cstdio>

namespace kivora {

const std::string_view desktop_usage =
    "Usage: kivora.exe\n"
    "Opens the Kivora window. Its web-view profile is kept under "
    "%APPDATA%\\fr.tessaly.kivora\\webview.\n"
    "\n"
    "  --help        show this help\n";

const bool automation_supported = false;

void connect_standard_streams() {
  // A GUI program has no console of its own; started from one without redirection, it writes to
  // that console. Streams a caller redirected are kept.
  if (::GetStdHandle(STD_OUTPUT_HANDLE) != nullptr && ::GetStdHandle(STD_ERROR_HANDLE) != nullptr) {
    return;
  }
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (::GetStdHandle(STD_OUTPUT_HANDLE) == nullptr) std::freopen("CONOUT$", "w", stdout);
  if (::GetStdHandle(STD_ERROR_HANDLE) == nullptr) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace kivora
