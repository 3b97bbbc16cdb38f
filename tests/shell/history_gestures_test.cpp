// Which gestures move the window's history, as a table of what the user presses.
#include "shell/history_gestures.h"

#include <gtest/gtest.h>

namespace kivora::shell {
namespace {

// Maps mouse button numbers to history steps. In this table only 8 goes back and 9 goes forward;
// the other buttons shown, including 4 and 7, do nothing.
TEST(HistoryGestures, MouseButtons) {
  struct Case {
    unsigned button;
    HistoryStep step;
  };
  for (const Case& c : {Case{1, HistoryStep::none}, Case{2, HistoryStep::none}, Case{3, HistoryStep::none},
                        Case{4, HistoryStep::none}, Case{7, HistoryStep::none}, Case{8, HistoryStep::back},
                        Case{9, HistoryStep::forward}, Case{10, HistoryStep::none}}) {
    EXPECT_EQ(history_step_for_button(c.button), c.step) << "button " << c.button;
  }
}

TEST(HistoryGestures, Keys) {
  // none holds no modifier; alt holds Alt alone.
  const HeldModifiers none{};
  const HeldModifiers alt{.alt = true};
  struct Case {
    HistoryKey key;
    HeldModifiers held;
    HistoryStep step;
    const char* what;
  };
  // Alt with Left or Right steps only when Alt is the only modifier: adding Control, Shift or
  // Super cancels the step. The dedicated Back and Forward keys step with no modifier, but not
  // with Control.
  const Case cases[] = {
      {HistoryKey::left, alt, HistoryStep::back, "Alt+Left"},
      {HistoryKey::right, alt, HistoryStep::forward, "Alt+Right"},
      {HistoryKey::left, none, HistoryStep::none, "Left alone moves the caret or scrolls"},
      {HistoryKey::left, {.alt = true, .control = true}, HistoryStep::none, "Ctrl+Alt+Left switches workspaces"},
      {HistoryKey::left, {.alt = true, .shift = true}, HistoryStep::none, "Alt+Shift+Left"},
      {HistoryKey::right, {.control = true}, HistoryStep::none, "Ctrl+Right moves by word"},
      {HistoryKey::left, {.alt = true, .super = true}, HistoryStep::none, "Super+Alt+Left"},
      {HistoryKey::other, alt, HistoryStep::none, "Alt with another key"},
      {HistoryKey::back, none, HistoryStep::back, "the Back key"},
      {HistoryKey::forward, none, HistoryStep::forward, "the Forward key"},
      {HistoryKey::back, {.control = true}, HistoryStep::none, "Ctrl+Back"},
  };
  // Each case's text names the gesture in the failure message.
  for (const Case& c : cases) EXPECT_EQ(history_step_for_key(c.key, c.held), c.step) << c.what;
}

}  // namespace
}  // namespace kivora::shell
