#pragma once
// The tokens that the build tool writes as `nonce` values into the page's HTML and that each
// response replaces by fresh random nonces.

#include <string_view>

namespace kivora::assets {

inline constexpr std::string_view script_nonce_placeholder = "__KIVORA_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__KIVORA_STYLE_NONCE__";

}  // namespace kivora::assets
