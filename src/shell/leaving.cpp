#include "shell/leaving.h"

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

Leaving leaving(std::string_view uri, Started how, std::string_view origin) {
  // The browser cannot reach the application origin: its pages exist only in this window.
  if (origin_path(uri, origin)) return how == Started::new_window ? Leaving::refuse : Leaving::stay;
  // Only what the user asked for leaves; the page never sends anyone anywhere by itself.
  if (how == Started::by_page || !is_web_address(uri)) return Leaving::refuse;
  return Leaving::open_in_browser;
}

std::optional<std::string> origin_path(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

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
