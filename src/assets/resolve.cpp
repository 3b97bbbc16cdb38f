/*
 * Maps a request target to the asset that answers it: the target is cut to its path, the path
 * yields an ordered list of keys ending in "/index.html", and the first key the table can read
 * wins.
 */
#include "assets/resolve.h"

#include "common/percent_decoding.h"

namespace kivora::assets {

std::string_view path_of_target(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

std::vector<std::string> candidate_keys(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) return {"/index.html"};
  if (path.starts_with('/')) path.erase(0, 1);
  const std::string key = "/" + path;
  // For "/docs/" this gives "/docs", "/docs.html", "/docs/index.html", "/index.html"; an empty or
  // "/" path gives "/index.html" alone.
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::optional<ResolvedAsset> resolve(const Table& table, std::string_view request_path) {
  for (std::string& key : candidate_keys(request_path)) {
    if (std::optional<std::string> bytes = table.read(key)) {
      return ResolvedAsset{std::move(key), std::move(*bytes)};
    }
  }
  return std::nullopt;
}

}  // namespace kivora::assets
