#pragma once
// Which asset answers a request path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/table.h"

namespace kivora::assets {

// The path of a request target: everything before its query or fragment.
std::string_view path_of_target(std::string_view target);

// The keys to try for a request path, in order: the path itself, with ".html", with
// "/index.html", and "/index.html" last.
std::vector<std::string> candidate_keys(std::string_view request_path);

struct ResolvedAsset {
  std::string key;
  std::string bytes;
};

// The first candidate that is present and decompresses; nothing only when even "/index.html" fails.
std::optional<ResolvedAsset> resolve(const Table& table, std::string_view request_path);

}  // namespace kivora::assets
