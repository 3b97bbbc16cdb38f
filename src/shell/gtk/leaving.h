#pragma once
// The WebKit side of what leaves the window (shell/leaving.h): the web view's policy decisions
// tell how each navigation started.

#include <webkit2/webkit2.h>

namespace kivora::shell::gtk {

void keep_the_window_on_the_application(WebKitWebView* view);

}  // namespace kivora::shell::gtk
