#pragma once
// The application origin of the WebView2 window: an http origin under .localhost, which the web
// view counts as a secure context, and whose requests never reach the network: the shell answers
// them from the asset table. Its addresses are told by shell::origin_path.

#include <string_view>

namespace kivora::shell::webview2 {

inline constexpr std::string_view app_origin = "http://kivora.localhost";
inline constexpr std::string_view page_address = "http://kivora.localhost/index.html";
// The filter under which the web view hands the shell every request for the origin.
inline constexpr std::string_view app_request_filter = "http://kivora.localhost/*";

}  // namespace kivora::shell::webview2
