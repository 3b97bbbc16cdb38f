/*
 * Turns raw mouse buttons, and keys with their held modifiers, into one history step.
 */
#include "shell/history_gestures.h"

namespace kivora::shell {

HistoryStep history_step_for_button(unsigned button) {
  if (button == 8) return HistoryStep::back;
  if (button == 9) return HistoryStep::forward;
  return HistoryStep::none;
}

HistoryStep history_step_for_key(HistoryKey key, HeldModifiers held) {
  // Alt must be the only modifier held for the arrows: Alt+Shift+← gives none.
  const bool others = held.control || held.shift || held.super;
  if (held.alt && !others) {
    if (key == HistoryKey::left) return HistoryStep::back;
    if (key == HistoryKey::right) return HistoryStep::forward;
    return HistoryStep::none;
  }
  // The Back and Forward keys count only with no modifiers held.
  if (held.alt || others) return HistoryStep::none;
  if (key == HistoryKey::back) return HistoryStep::back;
  if (key == HistoryKey::forward) return HistoryStep::forward;
  return HistoryStep::none;
}

}  // namespace kivora::shell
