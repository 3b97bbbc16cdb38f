/*
 * Splits a request target at the first '?' into a path kept encoded and an ordered list of decoded
 * query pairs; strip_prefix matches route prefixes byte for byte on the still-encoded path.
 */
#include "backend/http/url.h"

#include "common/percent_decoding.h"

namespace kivora::backend {

std::vector<QueryParam> parse_query(std::string_view query) {
  std::vector<QueryParam> params;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The last pair has no '&' after it, so the remainder becomes empty and the loop ends.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pairs from "a=1&&b=2" or a trailing '&' are skipped.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // A key without '=' gets an empty value, and only the first '=' splits: "a=b=c" gives key a
    // with value b=c.
    if (eq == std::string_view::npos) {
      params.push_back({percent_decode(pair, true), ""});
    } else {
      params.push_back(
          {percent_decode(pair.substr(0, eq), true), percent_decode(pair.substr(eq + 1), true)});
    }
  }
  return params;
}

Target split_target(std::string_view target) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {std::string(target), {}};
  return {std::string(target.substr(0, mark)), parse_query(target.substr(mark + 1))};
}

bool strip_prefix(std::string_view path, std::string_view prefix, std::string_view& rest) {
  if (!path.starts_with(prefix)) return false;
  rest = path.substr(prefix.size());
  return true;
}

}  // namespace kivora::backend
