#include "shell/gtk/history.h"

#include "shell/history_gestures.h"

namespace kivora::shell::gtk {
namespace {

// Moves the history one step; a step asked for is consumed even where there is nowhere to go,
// as browsers do.
gboolean take(WebKitWebView* view, HistoryStep step) {
  if (step == HistoryStep::back && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
  if (step == HistoryStep::forward && webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
  return step == HistoryStep::none ? FALSE : TRUE;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  return take(WEBKIT_WEB_VIEW(widget), history_step_for_button(event->button));
}

HistoryKey key_of(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return HistoryKey::left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return HistoryKey::right;
    case GDK_KEY_Back:
      return HistoryKey::back;
    case GDK_KEY_Forward:
      return HistoryKey::forward;
    default:
      return HistoryKey::other;
  }
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  const HeldModifiers held{
      .alt = (event->state & GDK_MOD1_MASK) != 0,
      .control = (event->state & GDK_CONTROL_MASK) != 0,
      .shift = (event->state & GDK_SHIFT_MASK) != 0,
      .super = (event->state & GDK_SUPER_MASK) != 0,
  };
  // Meta is left out: X servers put it on the same modifier as Alt.
  return take(WEBKIT_WEB_VIEW(widget), history_step_for_key(key_of(event->keyval), held));
}

}  // namespace

void follow_history_gestures(WebKitWebView* view) {
  // Connected before the view's own handlers run, so the page does not also get the gesture.
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace kivora::shell::gtk
