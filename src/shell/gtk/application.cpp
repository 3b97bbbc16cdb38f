// The shell on GTK 3 and WebKitGTK.

#include "shell/application.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/history.h"
#include "shell/gtk/leaving.h"
#include "shell/gtk/page_bridge.h"
#include "shell/ico.h"

namespace kivora::shell {
namespace {

// One PNG image as a pixbuf, or null when it does not decode.
GdkPixbuf* decode_png(std::string_view png) {
  // The loader owns the pixbuf it builds, so a reference is taken before the loader is released; a
  // failed write or close leaves the result null.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  }
  g_object_unref(loader);
  return pixbuf;
}

// Decodes every PNG image in the ICO data and sets them both as the default icon for later windows
// and as this window's icon; if any image fails, the icons already decoded are released and no
// icon is set.
Status set_icon(GtkWindow* window, std::string_view ico) {
  Result<std::vector<IcoImage>> images = ico_png_images(ico);
  if (!images) return fail("application icon: " + images.error());
  GList* pixbufs = nullptr;
  for (const IcoImage& image : *images) {
    GdkPixbuf* pixbuf = decode_png(image.png);
    if (pixbuf == nullptr) {
      g_list_free_full(pixbufs, g_object_unref);
      return fail("application icon: an image does not decode");
    }
    pixbufs = g_list_append(pixbufs, pixbuf);
  }
  // GTK keeps its own references to the pixbufs, so the list and this function's references are
  // freed right after both calls.
  gtk_window_set_default_icon_list(pixbufs);
  gtk_window_set_icon_list(window, pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
  return {};
}

// Gives the web view lasting storage in per-user data and cache directories, such as <user data
// dir>/<identifier>/webview.
WebKitWebContext* new_web_context(const Application& application) {
  // A persistent profile, per user, named after the application identifier.
  gchar* data =
      g_build_filename(g_get_user_data_dir(), application.identifier.c_str(), "webview", nullptr);
  gchar* cache =
      g_build_filename(g_get_user_cache_dir(), application.identifier.c_str(), "webview", nullptr);
  WebKitWebsiteDataManager* profile = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(profile);
  // The context holds its own reference to the profile, so this one is dropped.
  g_object_unref(profile);
  return context;
}

// Lives on run's stack: it stays valid while gtk_main runs, which covers every automation signal.
struct AutomationTarget {
  const Application* application;
  WebKitWebView* view;
};

// WebDriver: the driver asks for a web view and gets the one of the main window.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& target = *static_cast<const AutomationTarget*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target.application->name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Missing parts of the version stay 0, so "2.5" is reported as 2.5.0.
  std::sscanf(target.application->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Each web view the driver asks for is the main window's view; no new view is ever created.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                     return static_cast<WebKitWebView*>(view);
                   }),
                   target.view);
}

}  // namespace

Status run(const Application& application) {
  // Set before GTK starts, so the window system gets the identifier and the name from the start.
  g_set_prgname(application.identifier.c_str());
  g_set_application_name(application.name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail(display != nullptr ? std::string("cannot open display ") + display
                                   : std::string("cannot open a display: DISPLAY is not set"));
  }

  // The scheme handler and the download handler keep pointers to assets, which lives on this stack
  // frame until run returns.
  WebKitWebContext* context = new_web_context(application);
  const gtk::AssetSource assets{application.assets, application.content_policy};
  gtk::register_asset_scheme(context, assets);
  gtk::save_downloads(context, assets);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  Result<std::unique_ptr<gtk::PageBridge>> bridge =
      gtk::PageBridge::install(content, application.commands);
  // On a failure, everything created so far is released before returning the error, in reverse
  // order of creation.
  if (!bridge) {
    g_object_unref(content);
    g_object_unref(context);
    return fail(std::move(bridge).error());
  }

  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(main_window);
  if (Status icon = set_icon(window, application.window.icon); !icon) {
    gtk_widget_destroy(main_window);
    g_object_unref(content);
    g_object_unref(context);
    return icon;
  }
  gtk_widget_set_name(main_window, application.window.label.c_str());
  gtk_window_set_role(window, application.window.label.c_str());
  gtk_window_set_title(window, application.window.title.c_str());
  gtk_window_set_default_size(window, application.window.initial_size.width,
                              application.window.initial_size.height);

  // The view takes the context and the content manager where the bridge script and message handler
  // were installed, so the bridge is present from the first page load.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", application.allow_automation ? TRUE : FALSE, nullptr));
  // The page area, not the frame, has the minimum size.
  gtk_widget_set_size_request(GTK_WIDGET(view), application.window.minimum_size.width,
                              application.window.minimum_size.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk::keep_the_window_on_the_application(view);
  gtk::follow_history_gestures(view);

  AutomationTarget automation{&application, view};
  if (application.allow_automation) {
    // The driver cannot read the page's console; its messages (policy violations among them)
    // then reach the driver's log through standard output.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                                TRUE);
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &automation);
  }

  // window.close() from the page, or a WebDriver session that ends, closes the window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), main_window);
  // Closing the main window ends gtk_main and with it run.
  g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The page is requested before the window is shown.
  webkit_web_view_load_uri(view, gtk::page_uri);
  gtk_widget_show_all(main_window);
  gtk_main();

  bridge->reset();  // waits for a command still running; its answer has nowhere to go
  // Released only after the loop has ended and the bridge is gone, since the view and the bridge
  // use both objects until then.
  g_object_unref(content);
  g_object_unref(context);
  return {};
}

}  // namespace kivora::shell
