#pragma once
// Links that leave the application: web addresses open in the user's default browser, any other
// scheme is refused. The window itself only ever shows the application's own pages.

#include <webkit2/webkit2.h>

namespace kivora::shell::gtk {

void send_leaving_links_to_browser(WebKitWebView* view);

}  // namespace kivora::shell::gtk
