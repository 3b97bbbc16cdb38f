#include "shell/gtk/leaving.h"

#include <string_view>

#include "shell/gtk/asset_scheme.h"
#include "shell/leaving.h"

namespace kivora::shell::gtk {
namespace {

void open_in_browser(GtkWidget* widget, const char* uri) {
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gtk_widget_get_display(widget));
  // Asynchronous, so that a slow browser start never holds the window; a failure has nowhere
  // to be shown but the page, which has already moved on.
  g_app_info_launch_default_for_uri_async(uri, G_APP_LAUNCH_CONTEXT(launch), nullptr, nullptr,
                                          nullptr);
  g_object_unref(launch);
}

// Stops what `leaving` does not let stay, handing web addresses to the browser when it says so.
gboolean decide(WebKitWebView* view, WebKitPolicyDecision* decision, const char* uri, Started how) {
  const Leaving verdict = leaving(uri != nullptr ? uri : "", how, app_origin);
  if (verdict == Leaving::stay) return FALSE;
  if (verdict == Leaving::open_in_browser) open_in_browser(GTK_WIDGET(view), uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // WebKit asks about a navigation before it knows which frame it is for; only a response says
    // whether it is the window's own document. One the user did not ask for is never shown.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    return decide(view, decision,
                  webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)),
                  Started::by_page);
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return decide(view, decision, uri, Started::new_window);
  }
  // A link the user followed, or a form they sent, may leave; what a frame or the page's script
  // loads by itself waits for its response.
  const WebKitNavigationType navigation = webkit_navigation_action_get_navigation_type(action);
  const bool by_user = webkit_navigation_action_is_user_gesture(action) &&
                       (navigation == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                        navigation == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED);
  if (!by_user) return FALSE;
  return decide(view, decision, uri, Started::by_user);
}

}  // namespace

void keep_the_window_on_the_application(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace kivora::shell::gtk
