#pragma once
// The application origin of the WebView2 window: an http origin under .localhost, which the web
// view counts as a secure context, and whose requests never reach the network: the shell answers
// them from the asset table.

#include <optional>
#include <string>
#include <string_view>

namespace kivora::shell::webview2 {

inline constexpr std::string_view app_origin = "http://kivora.localhost";
inline constexpr std::string_view page_address = "http://kivora.localhost/index.html";
// The filter under which the web view hands the shell every request for the origin.
inline constexpr std::string_view app_request_filter = "http://kivora.localhost/*";

// The path of `uri` when it is an address of the application origin, still percent-encoded and
// without query or fragment ("/" for the bare origin); nullopt for any other origin.
std::optional<std::string> app_request_path(std::string_view uri);

}  // namespace kivora::shell::webview2
