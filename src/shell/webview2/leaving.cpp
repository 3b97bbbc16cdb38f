#include "shell/webview2/leaving.h"

#include "shell/leaving_links.h"
#include "shell/webview2/app_origin.h"

namespace kivora::shell::webview2 {

Leaving for_new_window(std::string_view uri) {
  // The browser cannot reach the application origin: its pages exist only in this window.
  if (app_request_path(uri) || !is_web_address(uri)) return Leaving::refuse;
  return Leaving::open_in_browser;
}

Leaving for_navigation(std::string_view uri, bool user_initiated) {
  if (app_request_path(uri) || !user_initiated) return Leaving::stay;
  return is_web_address(uri) ? Leaving::open_in_browser : Leaving::refuse;
}

}  // namespace kivora::shell::webview2
