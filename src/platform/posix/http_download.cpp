/*
 * Runs one GET through libcurl's multi interface on the calling thread, so the loop in download
 * can check for a stop and for both timeouts between polls. libcurl calls on_header and on_body
 * with the shared Transfer. They record the head, hand it and each body piece to the receiver,
 * and, to abort, store a DownloadFailure and return 0. After the loop, download picks what to
 * report, in this order: the callback's failure, success, a stop, a time-out or broken transfer,
 * then libcurl's own error.
 */
#include "platform/http_download.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

namespace kivora::platform {
namespace {

// How long one poll waits when nothing happens, which bounds how late a time-out is noticed; a
// stop wakes the poll at once.
constexpr auto poll_interval = std::chrono::milliseconds(100);

void initialise_once() {
  static std::once_flag initialised;
  // Runs curl_global_init once per process, before the first handle is made.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart which, unsigned flags) {
  char* value = nullptr;
  // A part libcurl cannot give makes the result nullopt. The string libcurl allocates is copied,
  // then freed with curl_free.
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Header lines arrive with their CRLF. Stripping trailing CR, LF and blanks turns the blank line
  // that ends a head into an empty view.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  // Header names are compared without regard to ASCII case, as HTTP requires.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// State shared by download and both callbacks, reached through the user pointer libcurl passes
// them.
struct Transfer {
  CURL* curl = nullptr;
  DownloadReceiver* receiver = nullptr;
  ResponseHead head;
  // Refreshed by every header line and body piece; the stall rule measures from it.
  std::chrono::steady_clock::time_point last_byte;
  bool head_received = false;
  std::optional<DownloadFailure> failure;  // decided by a callback
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_byte = std::chrono::steady_clock::now();
  const std::string_view line = trimmed(std::string_view(data, length));

  if (!line.empty()) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      transfer.head = {};  // a status line starts a new head (after a 1xx one)
      return length;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string value(trimmed(line.substr(colon + 1)));
    if (same_name(name, "Content-Length")) {
      try {
        // A value stoull rejects, because it is not a number or is too large, leaves
        // content_length empty rather than failing the transfer.
        transfer.head.content_length = std::stoull(value);
      } catch (const std::exception&) {
        transfer.head.content_length.reset();
      }
    } else if (same_name(name, "Content-Range")) {
      transfer.head.content_range = value;
    } else if (same_name(name, "ETag")) {
      transfer.head.etag = value;
    } else if (same_name(name, "Last-Modified")) {
      transfer.head.last_modified = value;
    }
    return length;
  }

  // The blank line that ends a head; only a final (not 1xx) head counts.
  long status = 0;
  // The status code libcurl read from the status line of the head that is now ending.
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;
  transfer.head.status = static_cast<int>(status);
  if (status >= 400) {
    transfer.failure =
        DownloadFailure{DownloadFailure::Stage::request,
                        status_error_text(static_cast<int>(status)), static_cast<int>(status)};
    // Returning a count other than length makes libcurl abort the transfer; the stored failure is
    // what download reports.
    return 0;
  }
  // From here on, the loop applies stall_timeout instead of response_timeout.
  transfer.head_received = true;
  if (Status accepted = transfer.receiver->head(transfer.head); !accepted) {
    transfer.failure =
        DownloadFailure{DownloadFailure::Stage::receiver, std::move(accepted).error(), 0};
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_byte = std::chrono::steady_clock::now();
  // Each piece goes straight to the receiver; nothing is buffered here.
  if (Status taken = transfer.receiver->body({data, length}); !taken) {
    transfer.failure =
        DownloadFailure{DownloadFailure::Stage::receiver, std::move(taken).error(), 0};
    return 0;
  }
  return length;
}

using Easy = std::unique_ptr<CURL, void (*)(CURL*)>;
using Multi = std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)>;
using Headers = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

}  // namespace

std::optional<UrlParts> parse_url(std::string_view address) {
  const std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(url.get(), CURLUPART_HOST, 0);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = url_part(url.get(), CURLUPART_PATH, 0);
  if (!scheme || !host || !port || !path) return std::nullopt;
  return UrlParts{lower_case(*scheme), lower_case(*host), *port, *path};
}

Result<void, DownloadFailure> download(const DownloadRequest& request, DownloadReceiver& receiver,
                                       std::stop_token stop) {
  using Stage = DownloadFailure::Stage;
  initialise_once();
  const Easy easy(curl_easy_init(), curl_easy_cleanup);
  const Multi multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) {
    // Without a handle nothing was sent, so this is reported as a request failure with libcurl's
    // own text.
    return fail(DownloadFailure{Stage::request, curl_easy_strerror(CURLE_FAILED_INIT), 0});
  }

  const auto started = std::chrono::steady_clock::now();
  // last_byte starts at the start time, before any byte has arrived.
  Transfer transfer{easy.get(), &receiver, {}, started};
  // libcurl writes its detailed message into this buffer while the handle runs, so the buffer must
  // live in this frame until the end.
  char client_error[CURL_ERROR_SIZE] = {};

  Headers headers(nullptr, curl_slist_free_all);
  const std::string range = range_text(request);
  if (!range.empty() && !request.if_range.empty()) {
    // If-Range is sent only together with a range.
    headers.reset(curl_slist_append(nullptr, ("If-Range: " + request.if_range).c_str()));
  }

  CURL* curl = easy.get();
  curl_easy_setopt(curl, CURLOPT_URL, request.address.c_str());
  // Only http and https addresses are fetched. Redirects are not followed, because
  // CURLOPT_FOLLOWLOCATION is never set.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its own timeouts, which would reach the whole process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, client_error);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  // libcurl itself bounds only connecting; waiting for the head is bounded by the loop below.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(request.response_timeout.count()));
  // libcurl sends this as "Range: bytes=" plus the text; e.g. resume_from 5 with last 9 gives
  // "bytes=5-9".
  if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_multi_add_handle(multi.get(), curl);

  // A stop request wakes the poll below at once, whichever thread makes it.
  const std::stop_callback wake(stop, [&multi] { curl_multi_wakeup(multi.get()); });

  // libcurl's own timeouts either cap the whole transfer or average the speed over a period;
  // the two rules here are checked on every turn of the loop instead.
  bool timed_out = false;
  int running = 1;
  while (running > 0) {
    // Performs whatever work is ready without blocking; running drops to 0 once the transfer has
    // ended.
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (transfer.failure || running == 0) break;
    if (stop.stop_requested()) break;
    const auto now = std::chrono::steady_clock::now();
    // Before the head, the whole wait since the start counts against response_timeout. After it,
    // only the gap since the latest byte counts against stall_timeout. Example: stall_timeout 30
    // s, last byte at 100 s, now 131 s, so the transfer has timed out.
    timed_out = transfer.head_received ? now - transfer.last_byte > request.stall_timeout
                                       : now - started > request.response_timeout;
    if (timed_out) break;
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(poll_interval.count()), nullptr);
  }

  CURLcode result = CURLE_OK;
  bool finished = false;
  int queued = 0;
  // Only a transfer libcurl finished leaves a DONE message; one the loop abandoned leaves none, so
  // finished stays false.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE) {
      result = message->data.result;
      finished = true;
    }
  }
  // The easy handle is detached from the multi handle before both are cleaned up.
  curl_multi_remove_handle(multi.get(), curl);

  // A callback's failure comes first, because libcurl reports only that a write was refused.
  if (transfer.failure) return fail(std::move(*transfer.failure));
  if (finished && result == CURLE_OK) return {};
  // A stop ends the loop before libcurl finishes; the failure carries no text.
  if (!finished && stop.stop_requested()) return fail(DownloadFailure{Stage::stopped, "", 0});

  // Whether the head had arrived decides whether the transfer broke during the request or during
  // the body.
  const Stage stage = transfer.head_received ? Stage::body : Stage::request;
  if (!finished) {
    return fail(DownloadFailure{
        stage, curl_easy_strerror(timed_out ? CURLE_OPERATION_TIMEDOUT : CURLE_RECV_ERROR), 0});
  }
  return fail(DownloadFailure{
      stage, client_error[0] != '\0' ? std::string(client_error) : curl_easy_strerror(result), 0});
}

}  // namespace kivora::platform
