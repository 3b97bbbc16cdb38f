#include "shell/webview2/app_origin.h"

namespace kivora::shell::webview2 {

std::optional<std::string> app_request_path(std::string_view uri) {
  // The web view hands over normalised addresses: scheme and host in lower case, no default port.
  // Anything after the origin other than a path, query or fragment (a port, more host name, user
  // information) is another origin.
  if (!uri.starts_with(app_origin)) return std::nullopt;
  std::string_view rest = uri.substr(app_origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

}  // namespace kivora::shell::webview2
