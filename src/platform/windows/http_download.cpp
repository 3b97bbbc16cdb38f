#include "platform/http_download.h"

// windows.h comes first: the others depend on it.
#include <windows.h>

#include <urlmon.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/system_error.h"
#include "platform/windows/wide.h"

namespace kivora::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Stage = DownloadFailure::Stage;

// An address read by the system's URL parser (the one WinHTTP's callers are meant to use):
// scheme and host in lower case, the port made explicit, dot segments resolved. `path_and_query`
// is what the request asks for, so what was checked is what is fetched.
struct Target {
  UrlParts parts;
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring path_and_query;
};

// Why an address cannot be fetched: not a URL, or not a scheme WinHTTP speaks.
struct UnusableAddress {
  DWORD error;
};

class Uri {
 public:
  explicit Uri(IUri* uri) : uri_(uri) {}
  Uri(const Uri&) = delete;
  Uri& operator=(const Uri&) = delete;
  ~Uri() { uri_->Release(); }

  std::wstring text(HRESULT (STDMETHODCALLTYPE IUri::*get)(BSTR*)) const {
    BSTR value = nullptr;
    std::wstring text;
    if (SUCCEEDED((uri_->*get)(&value)) && value != nullptr) {
      text.assign(value, ::SysStringLen(value));
    }
    ::SysFreeString(value);
    return text;
  }
  IUri* operator->() const { return uri_; }

 private:
  IUri* uri_;
};

Result<Target, UnusableAddress> read_address(std::string_view address) {
  IUri* parsed = nullptr;
  // Canonical form: lower-case scheme and host, dot segments removed, unsafe bytes escaped.
  if (address.find('\0') != std::string_view::npos ||
      FAILED(::CreateUri(to_wide(address).c_str(), Uri_CREATE_CANONICALIZE, 0, &parsed))) {
    return fail(UnusableAddress{ERROR_WINHTTP_INVALID_URL});
  }
  const Uri uri(parsed);
  const std::wstring scheme = uri.text(&IUri::GetSchemeName);
  if (scheme != L"http" && scheme != L"https") {
    return fail(UnusableAddress{ERROR_WINHTTP_UNRECOGNIZED_SCHEME});
  }
  DWORD host_type = Uri_HOST_UNKNOWN;
  DWORD port = 0;
  uri->GetHostType(&host_type);
  const std::wstring host = uri.text(&IUri::GetHost);
  if (host.empty() || FAILED(uri->GetPort(&port)) || port == 0 || port > 65535) {
    return fail(UnusableAddress{ERROR_WINHTTP_INVALID_URL});
  }
  std::wstring path = uri.text(&IUri::GetPath);
  if (path.empty()) path = L"/";

  Target target;
  target.host = host;
  target.port = static_cast<INTERNET_PORT>(port);
  target.secure = scheme == L"https";
  target.path_and_query = path + uri.text(&IUri::GetQuery);
  const std::string host_text = from_wide(host);
  target.parts = {target.secure ? "https" : "http",
                  host_type == Uri_HOST_IPV6 ? "[" + host_text + "]" : host_text,
                  std::to_string(port), from_wide(path)};
  return target;
}

// A WinHTTP handle, closed at the end of its scope.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() { close(); }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset(HINTERNET handle) {
    close();
    handle_ = handle;
  }
  void close() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HINTERNET handle_;
};

// What WinHTTP's worker threads report about the request, read by the calling thread. It stays
// alive until the request handle's last notification, which may come after download() returned.
struct Channel {
  struct Event {
    DWORD status = 0;  // WINHTTP_CALLBACK_STATUS_…
    DWORD value = 0;   // bytes read, or the error of a failed call
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Event> events;
  std::vector<char> buffer = std::vector<char>(256 * 1024);  // the pending read fills it
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* information,
                        DWORD length) {
  auto* owner = reinterpret_cast<std::shared_ptr<Channel>*>(context);
  if (owner == nullptr) return;
  const std::shared_ptr<Channel> channel = *owner;
  Channel::Event event{status, 0};
  if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) {
    event.value = *static_cast<const DWORD*>(information);
  } else if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) {
    event.value = length;
  } else if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    event.value = static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError;
  } else if (status != WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE &&
             status != WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE &&
             status != WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    return;
  }
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete owner;  // the last notification of the handle
    return;
  }
  {
    std::lock_guard lock(channel->mutex);
    channel->events.push_back(event);
  }
  channel->changed.notify_all();
}

std::wstring header_text(HINTERNET request, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

ResponseHead read_head(HINTERNET request) {
  ResponseHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  head.status = static_cast<int>(status);
  const std::string length = from_wide(header_text(request, WINHTTP_QUERY_CONTENT_LENGTH));
  if (!length.empty() &&
      std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    try {
      head.content_length = std::stoull(length);
    } catch (const std::exception&) {
      head.content_length.reset();
    }
  }
  head.content_range = from_wide(header_text(request, WINHTTP_QUERY_CONTENT_RANGE));
  head.etag = from_wide(header_text(request, WINHTTP_QUERY_ETAG));
  head.last_modified = from_wide(header_text(request, WINHTTP_QUERY_LAST_MODIFIED));
  return head;
}

DownloadFailure client_failure(Stage stage, DWORD error) {
  return DownloadFailure{stage, system_error_text(static_cast<int>(error)), 0};
}

// One request, driven from the calling thread: WinHTTP works asynchronously and reports each
// step through on_status; this thread waits for the reports, the time limits and a stop request.
class Exchange {
 public:
  Exchange(const DownloadRequest& request, DownloadReceiver& receiver, std::stop_token stop)
      : request_(request), receiver_(receiver), stop_(std::move(stop)) {}

  Result<void, DownloadFailure> run(const Target& target) {
    // No agent string: like the POSIX client, the request carries no User-Agent. The system's
    // proxy settings apply, as they do for the user's browser.
    session_.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 WINHTTP_FLAG_ASYNC));
    if (!session_) return fail(client_failure(Stage::request, ::GetLastError()));
    connection_.reset(::WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
    if (!connection_) return fail(client_failure(Stage::request, ::GetLastError()));
    request_handle_ =
        ::WinHttpOpenRequest(connection_.get(), L"GET", target.path_and_query.c_str(), nullptr,
                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                             (target.secure ? WINHTTP_FLAG_SECURE : 0) |
                                 WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (request_handle_ == nullptr) return fail(client_failure(Stage::request, ::GetLastError()));

    Result<void, DownloadFailure> outcome = exchange();
    close_request();
    return outcome;
  }

 private:
  Result<void, DownloadFailure> exchange() {
    HINTERNET request = request_handle_;
    // From here on every notification of the request reaches the channel, the last one being
    // the closing of its handle, which frees this reference.
    if (::WinHttpSetStatusCallback(
            request, on_status,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return fail(client_failure(Stage::request, ::GetLastError()));
    }
    auto* owner = new std::shared_ptr<Channel>(channel_);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(owner);
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      const DWORD error = ::GetLastError();
      delete owner;
      return fail(client_failure(Stage::request, error));
    }

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // The limits are kept here; WinHTTP's own only stop what outlives them.
    const int backstop = static_cast<int>(
        std::chrono::milliseconds(request_.response_timeout + request_.stall_timeout).count() +
        5000);
    ::WinHttpSetTimeouts(request, backstop, backstop, backstop, backstop);

    std::wstring headers;
    if (const std::string range = range_text(request_); !range.empty()) {
      headers = L"Range: bytes=" + to_wide(range) + L"\r\n";
      if (!request_.if_range.empty())
        headers += L"If-Range: " + to_wide(request_.if_range) + L"\r\n";
    }
    started_ = Clock::now();
    if (!::WinHttpSendRequest(
            request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
      return fail(client_failure(Stage::request, ::GetLastError()));
    }

    std::stop_callback wake(stop_, [channel = channel_] { channel->changed.notify_all(); });
    for (;;) {
      const std::optional<Channel::Event> next = KIVORA_TRY(wait());
      if (!next) continue;
      const Channel::Event event = *next;
      switch (event.status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
          if (!::WinHttpReceiveResponse(request, nullptr)) {
            return fail(client_failure(Stage::request, ::GetLastError()));
          }
          break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
          const ResponseHead head = read_head(request);
          if (head.status >= 400) {
            return fail(
                DownloadFailure{Stage::request, status_error_text(head.status), head.status});
          }
          head_received_ = true;
          last_byte_ = Clock::now();
          announced_ = head.content_length.value_or(0);
          length_known_ = head.content_length.has_value();
          if (Status accepted = receiver_.head(head); !accepted) {
            return fail(DownloadFailure{Stage::receiver, std::move(accepted).error(), 0});
          }
          if (!::WinHttpQueryDataAvailable(request, nullptr)) {
            return fail(client_failure(Stage::body, ::GetLastError()));
          }
          break;
        }
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
          if (event.value == 0) {
            // The end of the body; one shorter than announced was cut off.
            if (length_known_ && received_ < announced_) {
              return fail(client_failure(Stage::body, ERROR_WINHTTP_CONNECTION_ERROR));
            }
            return {};
          }
          // Only what has arrived is read: a read of more would wait for it.
          last_byte_ = Clock::now();
          const DWORD size =
              std::min<DWORD>(event.value, static_cast<DWORD>(channel_->buffer.size()));
          if (!::WinHttpReadData(request, channel_->buffer.data(), size, nullptr)) {
            return fail(client_failure(Stage::body, ::GetLastError()));
          }
          break;
        }
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
          last_byte_ = Clock::now();
          received_ += event.value;
          if (Status taken = receiver_.body({channel_->buffer.data(), event.value}); !taken) {
            return fail(DownloadFailure{Stage::receiver, std::move(taken).error(), 0});
          }
          if (!::WinHttpQueryDataAvailable(request, nullptr)) {
            return fail(client_failure(Stage::body, ::GetLastError()));
          }
          break;
        }
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
          return fail(client_failure(head_received_ ? Stage::body : Stage::request, event.value));
      }
    }
  }

  // The next report, nullopt when a turn passed without one; a failure when a limit ran out or a
  // stop was asked for. A stop is seen within a fraction of a second.
  Result<std::optional<Channel::Event>, DownloadFailure> wait() {
    const auto deadline =
        head_received_ ? last_byte_ + request_.stall_timeout : started_ + request_.response_timeout;
    std::unique_lock lock(channel_->mutex);
    channel_->changed.wait_until(
        lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)),
        [&] { return !channel_->events.empty() || stop_.stop_requested(); });
    if (stop_.stop_requested()) return fail(DownloadFailure{Stage::stopped, "", 0});
    if (!channel_->events.empty()) {
      const Channel::Event event = channel_->events.front();
      channel_->events.pop_front();
      return std::optional<Channel::Event>(event);
    }
    if (Clock::now() >= deadline) {
      return fail(
          client_failure(head_received_ ? Stage::body : Stage::request, ERROR_WINHTTP_TIMEOUT));
    }
    return std::optional<Channel::Event>();
  }

  // Closing the handle cancels whatever is pending. A read still pending writes into the
  // channel's buffer, which lives on until the handle's last notification, so the caller need
  // not wait for it.
  void close_request() {
    if (request_handle_ != nullptr) ::WinHttpCloseHandle(request_handle_);
    request_handle_ = nullptr;
  }

  const DownloadRequest& request_;
  DownloadReceiver& receiver_;
  std::stop_token stop_;
  std::shared_ptr<Channel> channel_ = std::make_shared<Channel>();
  InternetHandle session_;
  InternetHandle connection_;
  HINTERNET request_handle_ = nullptr;
  Clock::time_point started_;
  Clock::time_point last_byte_;
  bool head_received_ = false;
  bool length_known_ = false;
  std::uint64_t announced_ = 0;  // the body's length, when known
  std::uint64_t received_ = 0;
};

}  // namespace

std::optional<UrlParts> parse_url(std::string_view address) {
  Result<Target, UnusableAddress> target = read_address(address);
  if (!target) return std::nullopt;
  return target->parts;
}

Result<void, DownloadFailure> download(const DownloadRequest& request, DownloadReceiver& receiver,
                                       std::stop_token stop) {
  Result<Target, UnusableAddress> target = read_address(request.address);
  if (!target) return fail(client_failure(Stage::request, target.error().error));
  Exchange exchange(request, receiver, std::move(stop));
  return exchange.run(*target);
}

}  // namespace kivora::platform
