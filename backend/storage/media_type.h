#pragma once
// Media types and cache lifetimes of stored objects, checked before they are ever sent back
// in a response header.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::backend {

// "type/subtype" in lower case without parameters, or nothing when `text` is not one.
std::optional<std::string> media_type_essence(std::string_view text);

// `allowed` holds types or "type/*" patterns; an empty list allows every type.
bool media_type_allowed(const std::string& essence, const std::vector<std::string>& allowed);

// "3600" becomes "max-age=3600"; a printable header value is kept; anything else gives
// nothing.
std::optional<std::string> cache_control_value(std::string_view text);

}  // namespace kivora::backend
