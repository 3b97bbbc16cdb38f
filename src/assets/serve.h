#pragma once
// Answers one request for the application origin from the asset table.

#include <optional>
#include <string>
#include <string_view>

#include "assets/policy.h"
#include "assets/table.h"
#include "common/result.h"

namespace kivora::assets {

struct Response {
  std::string key;  // the asset that answered
  std::string body;
  std::string_view content_type;
  std::optional<std::string> content_policy;  // for HTML: the completed Content-Security-Policy
};

// `path` is the request's path without query or fragment, still percent-encoded.
Result<Response> serve(const Table& table, std::string_view path, const Policy& policy,
                       const NonceSource& next_nonce = random_nonce);

}  // namespace kivora::assets
