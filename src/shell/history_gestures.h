#pragma once
// Back and Forward in the window, as browsers offer them: the mouse's back and forward buttons,
// Alt+← and Alt+→, and the Back and Forward keys of keyboards that have them. A shell whose web
// view does not do it by itself maps its toolkit's events to these and moves the view's history.

namespace kivora::shell {

enum class HistoryStep { none, back, forward };

// A mouse button, numbered as X11 and GDK number them (8: back, 9: forward).
HistoryStep history_step_for_button(unsigned button);

enum class HistoryKey { left, right, back, forward, other };

struct HeldModifiers {
  bool alt = false;
  bool control = false;
  bool shift = false;
  bool super = false;
};

// A key pressed with `held`: Alt alone with ← or →, or the Back and Forward keys without any.
HistoryStep history_step_for_key(HistoryKey key, HeldModifiers held);

}  // namespace kivora::shell
