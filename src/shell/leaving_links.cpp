/*
 * Accepts only an absolute http or https address with a non-empty host and no space or control
 * character anywhere.
 */
#include "shell/leaving_links.h"

#include <cctype>

namespace kivora::shell {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_web_address(std::string_view uri) {
  std::string_view rest;
  if (starts_with_nocase(uri, "https://")) {
    rest = uri.substr(8);
  } else if (starts_with_nocase(uri, "http://")) {
    rest = uri.substr(7);
  } else {
    return false;
  }
  // The authority ends at the first "/", "?" or "#"; its host, after any "user@", is not empty.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host.front() == ':') return false;
  for (const char c : uri) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;  // not one address
  }
  return true;
}

}  // namespace kivora::shell
