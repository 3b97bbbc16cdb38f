// kivora_bare_webview URI [--automation]: the baseline of the first-paint benchmark, one plain
// WebKitGTK window of the application's size showing URI, with nothing of the application's own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <iostream>

// Opens one 1440×900 GTK window holding a single WebKit view, loads URI in it, and runs the GTK
// main loop until the window is destroyed. With --automation, the web context accepts automation
// sessions, and each session's request for a new view is answered with this same view, so the
// driven session controls the window already on screen.
int main(int argc, char** argv) {
  const char* uri = nullptr;
  bool automation = false;
  // Any argument other than --help and --automation is taken as the URI, and a later one replaces
  // an earlier one.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << "Usage: kivora_bare_webview URI [--automation]\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else {
      uri = argv[i];
    }
  }
  // gtk_init_check fails when there is no display; exit code 2 keeps usage errors apart from
  // --help's 0.
  if (uri == nullptr || !gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Usage: kivora_bare_webview URI [--automation] (with a display)\n";
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_new();
  // is-controlled-by-automation is a construct-only property, so it has to be passed to
  // g_object_new at creation.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", automation, nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer v) {
                             // Hands back the existing view, so the session never opens a second
                             // window.
                             return static_cast<WebKitWebView*>(v);
                           }),
                           view);
        }),
        view);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // When the page closes itself, the window is destroyed, and its destroy handler then ends
  // gtk_main.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, uri);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
