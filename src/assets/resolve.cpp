#include "assets/resolve.h"

namespace kivora::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view path_of_target(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

std::string decode_percent(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

std::vector<std::string> candidate_keys(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = decode_percent(request_path);
  if (path.empty()) return {"/index.html"};
  if (path.starts_with('/')) path.erase(0, 1);
  const std::string key = "/" + path;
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
