/*
 * Splits the header at commas and trims spaces from each entry. The text before the first space is
 * the key and the rest is base64-decoded as its value; a key with no space maps to "". An empty
 * key, a repeated key or bad base64 rejects the whole header.
 */
#include "backend/tus/metadata.h"

#include "backend/auth/tokens.h"

namespace kivora::backend {

Result<std::map<std::string, std::string>> parse_upload_metadata(std::string_view header) {
  std::map<std::string, std::string> values;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view pair = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    // Empty entries, as in ",," or after a trailing comma, are skipped rather than refused.
    if (pair.empty()) continue;
    const std::size_t space = pair.find(' ');
    const std::string key(pair.substr(0, space));
    if (key.empty() || values.contains(key)) return fail("invalid Upload-Metadata key: " + key);
    if (space == std::string_view::npos) {
      values[key] = "";
      continue;
    }
    const auto value = base64_decode(pair.substr(space + 1));
    if (!value) return fail("invalid base64 in Upload-Metadata for " + key);
    values[key] = *value;
  }
  return values;
}

}  // namespace kivora::backend
