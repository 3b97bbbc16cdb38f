#pragma once
// The main window: a Win32 frame whose client area the web view fills. Its icon is the
// executable's icon resource; nothing of WebView2 is needed to make it, so it is tested alone.

#include <windows.h>

#include <functional>
#include <memory>

#include "common/result.h"
#include "shell/application.h"

namespace kivora::shell::webview2 {

// The icon group of the executable: application icon, window and taskbar.
inline constexpr int application_icon_resource = 32512;

// The outer size of a frame whose client area has `client` pixels. The process declares no DPI
// awareness, so logical pixels are pixels and the system scales the whole window.
Size frame_size(Size client);

class MainWindow {
 public:
  struct Events {
    std::function<void(RECT client)> resized;  // also once the window is shown
    std::function<void()> focused;
    std::function<void()> destroyed;  // the window is gone: end the event loop
  };

  // Registers the window class and opens the window, visible and focused, where the system
  // places a new window.
  static Result<std::unique_ptr<MainWindow>> open(const WindowDefinition& definition,
                                                  Events events);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return window_; }
  RECT client_area() const;
  void close();

  // Runs `task` on the window's thread, from any thread; dropped once the window is gone.
  static void post(HWND window, std::function<void()> task);

 private:
  MainWindow(Size minimum_size, Events events)
      : minimum_size_(minimum_size), events_(std::move(events)) {}
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);

  Size minimum_size_;
  Events events_;
  HWND window_ = nullptr;
};

// Dispatches the thread's messages until the window's end posts the quit message.
void run_event_loop();

}  // namespace kivora::shell::webview2
