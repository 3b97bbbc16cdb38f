#pragma once
// An asset response in the form WebView2 takes it: a status and a block of header lines.

#include <string>

#include "assets/serve.h"

namespace kivora::shell::webview2 {

// "Content-Type: …", then for HTML "Content-Security-Policy: …", separated by CRLF.
std::string response_headers(const assets::Response& response);

}  // namespace kivora::shell::webview2
