#pragma once
// One HTTP GET streamed to a receiver: how the game manager fetches a game's archive. libcurl on
// POSIX (posix/http_download.cpp); the Windows half (WinHTTP) must behave the same way:
//
// - Only http and https addresses; no redirect is followed; no header, cookie or credential of
//   its own beyond the range headers below; the client's defaults for everything else.
// - `response_timeout` bounds connecting and receiving the final response head; after the head,
//   the body may go without a byte for at most `stall_timeout`. Neither caps the whole transfer.
// - A final status of 400 or more ends the transfer before the body, described by
//   status_error_text(status).
// - A range (range_text) is sent as "Range: bytes=<range>", with "If-Range: <if_range>" when
//   `if_range` is not empty. Whether the answer is the asked range is the receiver's decision.
// - A stop request, from any thread, ends the transfer within a fraction of a second.
// - The descriptions of failures are the HTTP client's own texts, passed on unchanged.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kivora::platform {

// An address as the HTTP client reads it when it fetches it: scheme and host in lower case, the
// port explicit (the scheme's default when absent), the path with its dot segments resolved.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
};

// nullopt when the HTTP client cannot read `address` as an absolute URL.
std::optional<UrlParts> parse_url(std::string_view address);

struct DownloadRequest {
  std::string address;
  std::chrono::seconds response_timeout{30};
  std::chrono::seconds stall_timeout{30};
  std::uint64_t resume_from = 0;  // the first byte asked; 0 and no `last`: the whole object
  std::optional<std::uint64_t> last;         // the last byte asked, when not the object's last
  std::optional<std::uint64_t> last_length;  // instead: the object's last this many bytes
  std::string if_range;  // a validator of the bytes already held; only with a range
};

// The range a request asks for as the Range header writes it after "bytes=" ("5-", "5-9", "-22");
// empty for the whole object.
inline std::string range_text(const DownloadRequest& request) {
  if (request.last_length) return "-" + std::to_string(*request.last_length);
  if (request.last) {
    return std::to_string(request.resume_from) + "-" + std::to_string(*request.last);
  }
  if (request.resume_from > 0) return std::to_string(request.resume_from) + "-";
  return {};
}

// The final response head; header values are as received, empty when absent.
struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;
  std::string content_range;
  std::string etag;
  std::string last_modified;
};

class DownloadReceiver {
 public:
  virtual ~DownloadReceiver() = default;
  // Called once, with the head of a final status below 400; a failure ends the transfer with it.
  virtual Status head(const ResponseHead& head) = 0;
  // Called with each next piece of the body; a failure ends the transfer with it.
  virtual Status body(std::span<const char> bytes) = 0;
};

struct DownloadFailure {
  enum class Stage {
    request,   // no final response head (connection, TLS, time-out), or an error status
    body,      // the body broke off after the head
    receiver,  // the receiver refused the head or a piece of the body
    stopped,   // a stop was requested
  };
  Stage stage = Stage::request;
  std::string description;  // the client's text, or the receiver's error
  int status = 0;           // the error status, for a request failure caused by one
};

// Runs the request to its end on the calling thread, handing the receiver the head and the body.
Result<void, DownloadFailure> download(const DownloadRequest& request, DownloadReceiver& receiver,
                                       std::stop_token stop);

// The description of a final error status, the same on every platform.
inline std::string status_error_text(int status) {
  return "The requested URL returned error: " + std::to_string(status);
}

}  // namespace kivora::platform
