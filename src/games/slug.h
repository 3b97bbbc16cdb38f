#pragma once

#include <string>
#include <string_view>

namespace kivora::games {

// The registry key and install folder name for a slug sent by the page: only ASCII letters,
// digits, '-' and '_' are kept, at most 64 of them; "game" when none is left.
std::string safe_slug(std::string_view slug);

}  // namespace kivora::games
