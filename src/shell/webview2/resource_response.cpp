/*
 * Builds the header block of an asset response: always a Content-Type line, plus a
 * Content-Security-Policy line after a CRLF when the response carries a policy.
 */
#include "shell/webview2/resource_response.h"

namespace kivora::shell::webview2 {

std::string response_headers(const assets::Response& response) {
  std::string headers = "Content-Type: " + std::string(response.content_type);
  if (response.content_policy)
    headers += "\r\nContent-Security-Policy: " + *response.content_policy;
  return headers;
}

}  // namespace kivora::shell::webview2
