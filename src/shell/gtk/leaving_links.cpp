#include "shell/gtk/leaving_links.h"

#include <string>
#include <string_view>

#include "shell/gtk/asset_scheme.h"
#include "shell/leaving_links.h"

namespace kivora::shell::gtk {
namespace {

bool is_application_page(std::string_view uri) {
  const std::string origin = std::string(app_scheme) + "://" + app_host + "/";
  return uri.starts_with(origin);
}

void open_in_browser(GtkWidget* widget, const char* uri) {
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gtk_widget_get_display(widget));
  // Asynchronous, so that a slow browser start never holds the window; a failure has nowhere
  // to be shown but the page, which has already moved on.
  g_app_info_launch_default_for_uri_async(uri, G_APP_LAUNCH_CONTEXT(launch), nullptr, nullptr,
                                          nullptr);
  g_object_unref(launch);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  // target=_blank links and window.open() ask for a new window; a plain link to another site
  // would replace the application in its own window, with no way back.
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const bool link_out =
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      !is_application_page(target);
  if (!new_window && !link_out) return FALSE;
  if (is_web_address(target)) open_in_browser(GTK_WIDGET(view), uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void send_leaving_links_to_browser(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace kivora::shell::gtk
