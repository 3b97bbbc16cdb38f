#pragma once
// The freedesktop launcher file (Desktop Entry) that stands for a desktop shortcut on Linux.

#include <string>
#include <string_view>

namespace kivora::games {

// A launcher named `name` that runs `target` with no arguments in `folder`, with every value
// escaped so that spaces, quotes, backslashes, '$' and '%' in the paths reach the program intact.
std::string desktop_entry(std::string_view name, std::string_view target, std::string_view folder);

}  // namespace kivora::games
