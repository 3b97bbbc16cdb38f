#pragma once
// The content policy of the page and its completion, per response, with nonces and script hashes.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kivora::assets {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

using Policy = std::vector<Directive>;

// The application's configured policy; its hosts come from the build-time configuration.
Policy application_policy();

// "name source source; name source ..." as sent in the Content-Security-Policy header.
std::string policy_text(const Policy& policy);

// A fresh nonce per call, or the reason none could be drawn.
using NonceSource = std::function<Result<std::uint64_t>()>;

// A random unsigned 64-bit number from the system's secure generator.
Result<std::uint64_t> random_nonce();

struct CompletedPage {
  std::string text;    // the page with every nonce placeholder replaced
  std::string policy;  // the header value carrying the same nonces
};

// Replaces each occurrence of a nonce placeholder by its own fresh nonce and appends, to
// script-src, those nonces followed by `script_hashes`, and to style-src the style nonces.
Result<CompletedPage> complete_policy(std::string_view page, const Policy& configured,
                                      std::span<const std::string_view> script_hashes,
                                      const NonceSource& next_nonce);

}  // namespace kivora::assets
