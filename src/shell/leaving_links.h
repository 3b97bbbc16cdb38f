#pragma once
// Which addresses the window hands to the user's browser: absolute http(s) web addresses only.

#include <string_view>

namespace kivora::shell {

// True for "http://host…" and "https://host…" (scheme in any letter case, a non-empty host).
bool is_web_address(std::string_view uri);

}  // namespace kivora::shell
