#pragma once

#include <string>
#include <string_view>

namespace kivora::assets {

// The content-policy source of a script: "'sha256-" + Base64(SHA-256(text)) + "'".
std::string script_hash(std::string_view text);

}  // namespace kivora::assets
