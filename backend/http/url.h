#pragma once
// Decoding of request targets as browsers and the client libraries send them.

#include <string>
#include <string_view>
#include <vector>

#include "common/percent_decoding.h"

namespace kivora::backend {

struct QueryParam {
  std::string key;
  std::string value;
};

// Splits a query string with form rules ('+' is a space), keeping order and repeated keys.
std::vector<QueryParam> parse_query(std::string_view query);

struct Target {
  std::string path;  // still encoded
  std::vector<QueryParam> query;
};

Target split_target(std::string_view target);

// Everything after `prefix` in `path` when `path` starts with it.
bool strip_prefix(std::string_view path, std::string_view prefix, std::string_view& rest);

}  // namespace kivora::backend
