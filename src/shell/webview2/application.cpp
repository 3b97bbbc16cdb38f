// The shell on Win32 and WebView2. The window is made first; the web view's environment and
// controller come asynchronously, and every event of both arrives on the main thread.

#include "shell/application.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "assets/serve.h"
#include "platform/folders.h"
#include "platform/system_error.h"
#include "platform/windows/wide.h"
#include "shell/bridge_endpoint.h"
#include "shell/downloads.h"
#include "shell/leaving.h"
#include "shell/webview2/app_origin.h"
#include "shell/webview2/com_handler.h"
#include "shell/webview2/main_window.h"
#include "shell/webview2/resource_response.h"
#include "shell/webview2/start_failure.h"
#include "shell/webview2/web_messages.h"

namespace kivora::shell {
namespace webview2 {
namespace {

using platform::from_wide;
using platform::to_wide;

// The ids of the callback interfaces, from the SDK's WebView2.h (MIDL defines them in a file the
// package does not ship).
constexpr IID environment_completed_id = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr IID controller_completed_id = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
constexpr IID resource_requested_id = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
constexpr IID message_received_id = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
constexpr IID close_requested_id = {
    0x5c19e9e0, 0x092f, 0x486b, {0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39}};
constexpr IID script_added_id = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
constexpr IID new_window_requested_id = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
constexpr IID navigation_starting_id = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
constexpr IID download_starting_id = {
    0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
// Queried in configure; when the query fails, no download handler is registered.
constexpr IID webview2_4_id = {
    0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed);

// A COM pointer that releases what it holds.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Copying is disabled so no two holders release the same reference.
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset() {
    if (pointer_ != nullptr) pointer_->Release();
    pointer_ = nullptr;
  }
  // AddRef comes before reset, so holding the pointer already held keeps it alive while the old
  // reference is released.
  void hold(T* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    reset();
    pointer_ = pointer;
  }
  // Releases what is held first, so a COM out-parameter writes into an empty slot and this holder
  // owns the reference it returns.
  T** out() {
    reset();
    return &pointer_;
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
};

// A text the web view allocated, freed with CoTaskMemFree.
std::string take_text(wchar_t* text) {
  // A null text gives an empty string.
  std::string value = text == nullptr ? std::string() : from_wide(text);
  ::CoTaskMemFree(text);
  return value;
}

// The loader ships beside the executable and is loaded from there only.
Result<CreateEnvironment> load_loader() {
  // Room for the longest extended-length path; the resize trims the buffer to the length the call
  // reports.
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  const std::filesystem::path loader =
      std::filesystem::path(path).parent_path() / L"WebView2Loader.dll";
  // The full path plus LOAD_WITH_ALTERED_SEARCH_PATH makes the loader's own dependencies be
  // searched from its folder.
  const HMODULE module = ::LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    return fail("WebView2Loader.dll: " + platform::system_error_text(platform::last_error()));
  }
  // The cast goes through void* to turn the FARPROC into the typed function pointer.
  auto* create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
      ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    return fail("WebView2Loader.dll: " + platform::system_error_text(platform::last_error()));
  }
  return create;
}

// Hands a web address to the user's default browser.
void open_in_browser(const std::string& uri) {
  ::ShellExecuteW(nullptr, L"open", to_wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Shows a saved file selected in its folder, as browsers do once a download ends.
void show_in_folder(const std::filesystem::path& file) {
  PIDLIST_ABSOLUTE item = ::ILCreateFromPathW(file.c_str());
  // No item list, no folder window.
  if (item == nullptr) return;
  ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ::ILFree(item);
}

// Drives one window: run opens the window and bridge endpoint, then starts environment creation.
// environment_created asks for a controller, and controller_created takes the view, configures it
// and sizes it. All of this happens inside run's event loop. The first failure is kept in failure_
// and reported after the loop.
class Host {
 public:
  explicit Host(const Application& application) : application_(application) {}

  Status run(CreateEnvironment create_environment, const std::filesystem::path& profile) {
    window_ = KIVORA_TRY(
        MainWindow::open(application_.window, {.resized = [this](RECT client) { resize(client); },
                                               .focused = [this] { focus(); },
                                               .destroyed = [this] { destroyed(); }}));
    // Answers and events reach the page on this thread, through the window's messages.
    endpoint_ = KIVORA_TRY(BridgeEndpoint::open(
        application_.commands, [window = window_->handle()](std::function<void()> task) {
          // Endpoint tasks are posted to the window, so they run on the main thread between
          // messages.
          MainWindow::post(window, std::move(task));
        }));

    const HRESULT started = with_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                         HRESULT, ICoreWebView2Environment*>(
        environment_completed_id,
        [this](HRESULT result, ICoreWebView2Environment* environment) {
          return environment_created(result, environment);
        },
        [&](auto* handler) {
          // The profile folder becomes the web view's user data folder; the null browser folder
          // leaves the runtime choice to the loader.
          return create_environment(nullptr, profile.c_str(), nullptr, handler);
        });
    // stop destroys the window, so the loop that follows ends at once and the failure is reported
    // after it.
    if (FAILED(started)) stop(environment_failure(started));

    run_event_loop();
    endpoint_.reset();  // waits for a command still running; its answer has nowhere to go
    // The box is shown only after the loop, once the window is gone.
    if (failure_) {
      if (failure_->message_box) {
        ::MessageBoxW(nullptr, failure_->message_box->c_str(), to_wide(application_.name).c_str(),
                      MB_OK | MB_ICONERROR);
      }
      return fail(failure_->description);
    }
    return {};
  }

 private:
  void stop(StartFailure failure) {
    // Only the first failure is kept; later calls still end the loop. Destroying the window leads
    // to destroyed, which posts the quit message; with no window, the quit is posted here.
    if (!failure_) failure_ = std::move(failure);
    if (window_ && window_->handle() != nullptr) {
      ::DestroyWindow(window_->handle());
    } else {
      ::PostQuitMessage(0);
    }
  }

  HRESULT environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
      stop(environment_failure(FAILED(result) ? result : E_FAIL));
      return S_OK;
    }
    // The window went away while the environment was being made: nothing more is created.
    if (!window_ || window_->handle() == nullptr) return S_OK;
    // Kept because serve creates every response through this environment.
    environment_.hold(environment);
    const HRESULT asked = with_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       HRESULT, ICoreWebView2Controller*>(
        controller_completed_id,
        [this](HRESULT created, ICoreWebView2Controller* controller) {
          return controller_created(created, controller);
        },
        [&](auto* handler) {
          return environment->CreateCoreWebView2Controller(window_->handle(), handler);
        });
    if (FAILED(asked)) stop({"the web view could not be created: " + hresult_text(asked), {}});
    return S_OK;
  }

  HRESULT controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
      stop({"the web view could not be created: " + hresult_text(FAILED(result) ? result : E_FAIL),
            {}});
      return S_OK;
    }
    if (!window_ || window_->handle() == nullptr) {
      // The window it would fill is gone, so the controller is closed rather than held.
      controller->Close();
      return S_OK;
    }
    controller_.hold(controller);
    if (FAILED(controller->get_CoreWebView2(view_.out())) || !view_) {
      stop({"the web view could not be created", {}});
      return S_OK;
    }
    // Sized and focused here because earlier resize and focus events found no controller.
    configure();
    resize(window_->client_area());
    focus();
    return S_OK;
  }

  void configure() {
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
      // Zoom off, host objects off, web messages on: receive is the page's only way to the shell.
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsWebMessageEnabled(TRUE);
    }

    // Every request under the origin, of any resource kind, is raised to serve.
    view_->AddWebResourceRequestedFilter(to_wide(app_request_filter).c_str(),
                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // The registration tokens are dropped: no handler is ever removed, and each lives until the
    // view is closed.
    EventRegistrationToken ignored{};
    with_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebResourceRequestedEventArgs*>(
        resource_requested_id,
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* arguments) {
          serve(arguments);
          return S_OK;
        },
        [&](auto* handler) { return view_->add_WebResourceRequested(handler, &ignored); });
    with_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebMessageReceivedEventArgs*>(
        message_received_id,
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* arguments) {
          receive(arguments);
          return S_OK;
        },
        [&](auto* handler) { return view_->add_WebMessageReceived(handler, &ignored); });
    // window.close() from the page closes the window.
    with_handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>(
        close_requested_id,
        [this](ICoreWebView2*, IUnknown*) {
          if (window_) window_->close();
          return S_OK;
        },
        [&](auto* handler) { return view_->add_WindowCloseRequested(handler, &ignored); });

    // Links that leave the application, and downloads.
    with_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2NewWindowRequestedEventArgs*>(
        new_window_requested_id,
        [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* arguments) {
          wchar_t* uri = nullptr;
          // Set before the address is read, so even a failed read opens no second window.
          arguments->put_Handled(TRUE);  // no new window, whatever the address
          if (FAILED(arguments->get_Uri(&uri))) return S_OK;
          const std::string address = take_text(uri);
          // With new_window, the origin's own addresses are refused and only web addresses go to
          // the browser.
          if (leaving(address, Started::new_window, app_origin) == Leaving::open_in_browser) {
            hand_to_browser(address);
          }
          return S_OK;
        },
        [&](auto* handler) { return view_->add_NewWindowRequested(handler, &ignored); });
    with_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                 ICoreWebView2NavigationStartingEventArgs*>(
        navigation_starting_id,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* arguments) {
          wchar_t* uri = nullptr;
          BOOL user_initiated = FALSE;
          if (FAILED(arguments->get_Uri(&uri))) return S_OK;
          // Its result is not checked: on failure user_initiated stays FALSE and the navigation
          // counts as by_page, so an outside address is refused.
          arguments->get_IsUserInitiated(&user_initiated);
          const std::string address = take_text(uri);
          // Raised for the window's own document only: frames are the content policy's. A form
          // the user sends counts as their navigation, the web view does not tell it from a link.
          const Leaving verdict = leaving(
              address, user_initiated != FALSE ? Started::by_user : Started::by_page, app_origin);
          // Both refuse and open_in_browser cancel the navigation in the window.
          if (verdict != Leaving::stay) arguments->put_Cancel(TRUE);
          if (verdict == Leaving::open_in_browser) hand_to_browser(address);
          return S_OK;
        },
        [&](auto* handler) { return view_->add_NavigationStarting(handler, &ignored); });
    ComPtr<ICoreWebView2_4> view_4;
    // When the view lacks this interface, downloads are left entirely to the web view.
    if (SUCCEEDED(view_->QueryInterface(webview2_4_id, reinterpret_cast<void**>(view_4.out())))) {
      with_handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                   ICoreWebView2DownloadStartingEventArgs*>(
          download_starting_id,
          [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* arguments) {
            download_starting(arguments);
            return S_OK;
          },
          [&](auto* handler) { return view_4->add_DownloadStarting(handler, &ignored); });
    }

    // The page is loaded once the bridge script is in place for its first document.
    with_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                 LPCWSTR>(
        script_added_id,
        [this](HRESULT, LPCWSTR) {
          // Runs whatever the script registration returned, so the first document is requested
          // only after the bridge script, carrying the endpoint token, was offered.
          if (view_) view_->Navigate(to_wide(page_address).c_str());
          return S_OK;
        },
        [&](auto* handler) {
          return view_->AddScriptToExecuteOnDocumentCreated(
              to_wide(bridge_script(endpoint_->token())).c_str(), handler);
        });
  }

  void serve(ICoreWebView2WebResourceRequestedEventArgs* arguments) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    wchar_t* uri = nullptr;
    if (FAILED(arguments->get_Request(request.out())) || !request ||
        FAILED(request->get_Uri(&uri))) {
      return;
    }
    // Requests for other addresses get no response here, and the web view goes on with them
    // itself.
    const std::optional<std::string> path = origin_path(take_text(uri), app_origin);
    if (!path) return;

    Result<assets::Response> served =
        assets::serve(*application_.assets, *path, application_.content_policy);
    ComPtr<IStream> body;
    // The defaults are the failure answer: status 500 with a text/plain header and no body stream.
    int status = 500;
    const wchar_t* reason = L"Internal Server Error";
    std::string headers = "Content-Type: text/plain";
    if (served) {
      *body.out() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(served->body.data()),
                                        static_cast<UINT>(served->body.size()));
      status = 200;
      reason = L"OK";
      headers = response_headers(*served);
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(
            body.get(), status, reason, to_wide(headers).c_str(), response.out()))) {
      // If the response cannot be created, none is set, and the web view handles the request as if
      // unanswered.
      arguments->put_Response(response.get());
    }
  }

  void receive(ICoreWebView2WebMessageReceivedEventArgs* arguments) {
    // Only the top document of the application origin reaches this event's source check; frames
    // have events of their own, which the shell does not listen to.
    wchar_t* source = nullptr;
    // Messages from any other source are ignored; a failed source read also drops the message.
    if (FAILED(arguments->get_Source(&source)) || !origin_path(take_text(source), app_origin))
      return;
    wchar_t* text = nullptr;
    if (FAILED(arguments->TryGetWebMessageAsString(&text))) return;
    const std::string message = take_text(text);

    Result<std::string> id = call_id(message);
    // The id is what routes the answer back to the page's call.
    if (!id) return;  // without an id there is no message to answer
    // Answered now or later, on this thread.
    endpoint_->receive(message, [this, id = *id](const std::string& answer) { reply(id, answer); });
  }

  // The browser is started once the web view's event is over.
  void hand_to_browser(const std::string& uri) {
    // The browser is started from a posted task, so ShellExecuteW never runs inside the web view's
    // callback.
    if (window_) MainWindow::post(window_->handle(), [uri] { open_in_browser(uri); });
  }

  // The application's own files are saved from the asset table (the web view would ask this
  // shell for them again and could save an empty file); others are the web view's to download.
  void download_starting(ICoreWebView2DownloadStartingEventArgs* arguments) {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    wchar_t* uri = nullptr;
    if (FAILED(arguments->get_DownloadOperation(operation.out())) || !operation ||
        FAILED(operation->get_Uri(&uri))) {
      return;
    }
    const std::optional<std::string> path = origin_path(take_text(uri), app_origin);
    // Only the origin's own files are cancelled here; other downloads continue in the web view.
    if (!path || !window_) return;
    arguments->put_Cancel(TRUE);
    // The path is copied into the task, which runs after the event has returned.
    MainWindow::post(window_->handle(), [this, path = *path] {
      const ApplicationDownload download = download_application_file(*application_.assets, path);
      if (download.file) {
        // Saved files are shown selected; a failure shows the download's notice, owned by the
        // window while one exists.
        show_in_folder(*download.file);
      } else if (window_) {
        ::MessageBoxW(window_->handle(), to_wide(download.notice.text).c_str(),
                      to_wide(download.notice.title).c_str(), MB_OK | MB_ICONERROR);
      }
    });
  }

  void reply(const std::string& id, const std::string& answer) {
    // Once the view is released in destroyed, answers are dropped.
    if (view_) view_->PostWebMessageAsString(to_wide(reply_message(id, answer)).c_str());
  }

  void resize(RECT client) {
    if (controller_) controller_->put_Bounds(client);
  }

  void focus() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void destroyed() {
    // The controller is closed before the view, controller and environment are released; the quit
    // message then ends run's loop.
    if (controller_) controller_->Close();
    view_.reset();
    controller_.reset();
    environment_.reset();
    ::PostQuitMessage(0);
  }

  const Application& application_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<BridgeEndpoint> endpoint_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  // Holds the first failure given to stop, reported by run after the loop.
  std::optional<StartFailure> failure_;
};

}  // namespace
}  // namespace webview2

Status run(const Application& application) {
  // Apartment-threaded COM on this thread, where the window lives and every web view event
  // arrives.
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    return fail("COM could not be initialised");
  }
  // The persistent profile: %APPDATA%\<identifier>\webview.
  const webview2::CreateEnvironment create = KIVORA_TRY(webview2::load_loader());
  // Fails before any window is made when the user data root cannot be found.
  const std::filesystem::path profile = KIVORA_TRY(platform::user_data_root()) /
                                        platform::path_from_text(application.identifier) /
                                        L"webview";

  webview2::Host host(application);
  // CoUninitialize runs whatever run returned; the status is passed on unchanged.
  Status ran = host.run(create, profile);
  ::CoUninitialize();
  return ran;
}

}  // namespace kivora::shell
