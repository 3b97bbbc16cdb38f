#pragma once
// Back and Forward of the window's web view from the mouse's buttons and the keyboard, which
// WebKitGTK leaves to its embedder.

#include <webkit2/webkit2.h>

namespace kivora::shell::gtk {

void follow_history_gestures(WebKitWebView* view);

}  // namespace kivora::shell::gtk
