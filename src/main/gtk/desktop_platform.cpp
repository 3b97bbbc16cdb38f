/*
 * Gives the GTK desktop build its help text, reports WebDriver automation as supported, and leaves
 * the standard streams as they are.
 */
#include "main/desktop_platform.h"

namespace kivora {

const std::string_view desktop_usage =
    "Usage: kivora [--automation]\n"
    "Opens the Kivora window. Its web-view profile is kept under "
    "$XDG_DATA_HOME/fr.tessaly.kivora.\n"
    "\n"
    "  --automation  let a WebDriver session (WebKitWebDriver) drive the window\n"
    "  --help        show this help\n";

const bool automation_supported = true;

void connect_standard_streams() {}

}  // namespace kivora
