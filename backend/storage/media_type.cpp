/*
 * Normalizes and checks media types and Cache-Control values so that only plain token or printable
 * text reaches a response header.
 */
#include "backend/storage/media_type.h"

#include <algorithm>

namespace kivora::backend {
namespace {

// Lower-case letters only, since callers lower-case first; '/' is no token character, so a second
// slash fails.
bool token_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$&-^_.+").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// " Text/HTML; charset=utf-8" becomes "text/html"; only spaces are trimmed, and an empty half or
// more than 255 bytes gives nothing.
std::optional<std::string> media_type_essence(std::string_view text) {
  std::string type(text.substr(0, text.find(';')));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  while (!type.empty() && type.front() == ' ') type.erase(type.begin());
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t slash = type.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == type.size() || type.size() > 255) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (i != slash && !token_char(static_cast<unsigned char>(type[i]))) return std::nullopt;
  }
  return type;
}

bool media_type_allowed(const std::string& essence, const std::vector<std::string>& allowed) {
  if (allowed.empty()) return true;
  const std::string family = essence.substr(0, essence.find('/'));
  for (const std::string& entry : allowed) {
    const auto pattern = media_type_essence(entry);
    if (!pattern) {
      if (entry == "*/*" || entry == "*") return true;
      continue;
    }
    if (*pattern == essence) return true;
  }
  for (const std::string& entry : allowed) {
    if (entry.size() > 2 && entry.ends_with("/*") && entry.substr(0, entry.size() - 2) == family) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> cache_control_value(std::string_view text) {
  if (text.empty() || text.size() > 128) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "max-age=" + std::string(text);
  }
  for (unsigned char c : text) {
    // Anything outside printable ASCII, tabs included, is refused, so the value cannot break the
    // header it is sent in.
    if (c < 0x20 || c >= 0x7f) return std::nullopt;
  }
  return std::string(text);
}

}  // namespace kivora::backend
