// The main window, opened for real (under Wine it is drawn nowhere).

#include "shell/webview2/main_window.h"

#include <gtest/gtest.h>

#include <thread>

namespace kivora::shell::webview2 {
namespace {

// The test treats {1440, 900} as the client area and {980, 650} as the smallest one; the last
// value is left empty.
const WindowDefinition definition{"main", "Kivora \u2014 Tessaly", {1440, 900}, {980, 650}, {}};

TEST(MainWindow, IsTitledIconedAndKeepsItsMinimumSize) {
  bool destroyed = false;
  Result<std::unique_ptr<MainWindow>> window =
      MainWindow::open(definition, {.destroyed = [&] { destroyed = true; }});
  ASSERT_TRUE(window) << window.error();
  const HWND handle = (*window)->handle();

  wchar_t title[64] = {};
  ::GetWindowTextW(handle, title, 64);
  EXPECT_EQ(std::wstring(title), L"Kivora \u2014 Tessaly");
  EXPECT_TRUE(::IsWindowVisible(handle));
  // Masking with WS_OVERLAPPEDWINDOW and comparing with it requires every one of its style bits,
  // not just some.
  EXPECT_EQ(::GetWindowLongW(handle, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW)
      << "resizable, maximizable, minimizable, with its frame";
  EXPECT_NE(::GetClassLongPtrW(handle, GCLP_HICON), 0) << "icon resource 32512";
  EXPECT_NE(::GetClassLongPtrW(handle, GCLP_HICONSM), 0);

  // The message goes straight to the window procedure, which fills the minimum in frame terms.
  // That is why it is compared with frame_size of the smallest client area and not with the client
  // numbers.
  MINMAXINFO limits{};
  ::SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  const Size minimum = frame_size({980, 650});
  EXPECT_EQ(limits.ptMinTrackSize.x, minimum.width);
  EXPECT_EQ(limits.ptMinTrackSize.y, minimum.height);

  // The frame around a 1440 x 900 client area is larger by the borders and the title bar.
  const Size frame = frame_size({1440, 900});
  EXPECT_GT(frame.width, 1440);
  EXPECT_GT(frame.height, 900);

  (*window)->close();
  // close only starts the window's end, so messages are pumped until the destroyed callback has
  // run. GetMessageW returning WM_QUIT or an error also ends the loop.
  MSG message;
  while (!destroyed && ::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  EXPECT_TRUE(destroyed);
}

TEST(MainWindow, RunsPostedTasksOnItsOwnThread) {
  Result<std::unique_ptr<MainWindow>> window = MainWindow::open(definition, {});
  ASSERT_TRUE(window) << window.error();
  const HWND handle = (*window)->handle();
  const DWORD window_thread = ::GetCurrentThreadId();
  DWORD ran_on = 0;
  // The other thread is joined before the loop starts, so the task is already queued. Its
  // PostQuitMessage is what lets run_event_loop return.
  std::thread([&] {
    MainWindow::post(handle, [&] {
      ran_on = ::GetCurrentThreadId();
      ::PostQuitMessage(0);
    });
  }).join();
  run_event_loop();
  EXPECT_EQ(ran_on, window_thread);

  // Once the window is gone, a posted task is dropped, not run.
  window->reset();
  bool ran = false;
  MainWindow::post(handle, [&] { ran = true; });
  // PeekMessageW drains whatever is queued without waiting, so the check follows once nothing is
  // left.
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kivora::shell::webview2
