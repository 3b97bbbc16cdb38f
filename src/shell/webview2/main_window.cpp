/*
 * Creates and drives the Win32 main window. open registers the class and passes the new MainWindow
 * to CreateWindowExW, and procedure stores it in the window's user data at WM_NCCREATE. From then
 * on, later messages, including those sent during creation, reach the object and are routed to the
 * Events callbacks. post carries heap-boxed tasks to the window's thread under a private message
 * id. The destructor and WM_DESTROY both clear the user data; after that, messages find no object
 * and are ignored.
 */
#include "shell/webview2/main_window.h"

#include "platform/system_error.h"
#include "platform/windows/wide.h"

namespace kivora::shell::webview2 {
namespace {

constexpr wchar_t window_class[] = L"KivoraMainWindow";
// Ids from WM_APP upward belong to the application, so no system message shares this one.
constexpr UINT run_task = WM_APP + 1;
constexpr DWORD frame_style = WS_OVERLAPPEDWINDOW;

HICON load_icon(int size_metric) {
  const int size = ::GetSystemMetrics(size_metric);
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                         MAKEINTRESOURCEW(application_icon_resource), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR));
}

}  // namespace

// The rectangle starts at the origin, so after AdjustWindowRectEx widens it by borders and caption
// (no menu), right minus left and bottom minus top are the outer width and height.
Size frame_size(Size client) {
  RECT frame{0, 0, client.width, client.height};
  ::AdjustWindowRectEx(&frame, frame_style, FALSE, 0);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

Result<std::unique_ptr<MainWindow>> MainWindow::open(const WindowDefinition& definition,
                                                     Events events) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class_definition{};
  window_class_definition.cbSize = sizeof window_class_definition;
  window_class_definition.lpfnWndProc = procedure;
  window_class_definition.hInstance = instance;
  window_class_definition.hIcon = load_icon(SM_CXICON);
  window_class_definition.hIconSm = load_icon(SM_CXSMICON);
  window_class_definition.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class_definition.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class_definition.lpszClassName = window_class;
  // A class already registered by an earlier open in the same process is reused rather than
  // treated as a failure.
  if (!::RegisterClassExW(&window_class_definition) &&
      ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("window class: " + platform::system_error_text(platform::last_error()));
  }

  // The unique_ptr owns the object, so it is deleted when window creation fails; its address
  // travels to procedure as lpCreateParams.
  std::unique_ptr<MainWindow> main(new MainWindow(definition.minimum_size, std::move(events)));
  const Size frame = frame_size(definition.initial_size);
  const HWND window = ::CreateWindowExW(
      0, window_class, platform::to_wide(definition.title).c_str(), frame_style, CW_USEDEFAULT,
      CW_USEDEFAULT, frame.width, frame.height, nullptr, nullptr, instance, main.get());
  if (window == nullptr) {
    return fail("window: " + platform::system_error_text(platform::last_error()));
  }
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::UpdateWindow(window);
  ::SetForegroundWindow(window);
  return main;
}

// User data is cleared before DestroyWindow, so the WM_DESTROY it sends finds no object and
// destroyed is not called from the destructor; if WM_DESTROY already ran, window_ is null and
// nothing is done.
MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

RECT MainWindow::client_area() const {
  RECT client{};
  ::GetClientRect(window_, &client);
  return client;
}

void MainWindow::close() {
  ::PostMessageW(window_, WM_CLOSE, 0, 0);
}

void MainWindow::post(HWND window, std::function<void()> task) {
  // LPARAM carries only a pointer, so the task is boxed on the heap; the message owns it once
  // posted, and a failed post deletes it here.
  auto* boxed = new std::function<void()>(std::move(task));
  if (!::PostMessageW(window, run_task, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case run_task: {
      // Taking ownership frees the box whether or not the task runs; it runs only while the object
      // is still attached to the window.
      const std::unique_ptr<std::function<void()>> task(
          reinterpret_cast<std::function<void()>*>(l));
      if (self != nullptr) (*task)();
      return 0;
    }
    case WM_GETMINMAXINFO:
      if (self != nullptr) {
        // The minimum is kept in client pixels, but ptMinTrackSize measures the whole frame, hence
        // the conversion.
        const Size minimum = frame_size(self->minimum_size_);
        reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = {minimum.width, minimum.height};
      }
      return 0;
    case WM_SIZE:
      if (self != nullptr && self->events_.resized) self->events_.resized(self->client_area());
      return 0;
    case WM_SETFOCUS:
      if (self != nullptr && self->events_.focused) self->events_.focused();
      return 0;
    case WM_DESTROY:
      if (self != nullptr) {
        // window_ is nulled so the destructor skips DestroyWindow, and the user data is cleared so
        // that later messages, posted tasks included, are ignored.
        self->window_ = nullptr;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        if (self->events_.destroyed) self->events_.destroyed();
      }
      return 0;
    default:
      return ::DefWindowProcW(window, message, w, l);
  }
}

void run_event_loop() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace kivora::shell::webview2
