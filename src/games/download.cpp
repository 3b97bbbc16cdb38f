#include "games/download.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

namespace kivora::games {
namespace {

constexpr std::string_view download_prefix = "Téléchargement : ";

struct Transfer {
  CURL* curl;
  platform::OutputFile* file;
  const DownloadLimits* limits;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_byte;
  std::uint64_t received = 0;
  bool head_received = false;
  bool too_large = false;
  bool timed_out = false;
  std::optional<std::string> write_error;
};

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.last_byte = std::chrono::steady_clock::now();
  // The blank line that ends a final (not 1xx) response head.
  if (size * count <= 2) {
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) transfer.head_received = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.head_received = true;
  transfer.last_byte = std::chrono::steady_clock::now();
  transfer.received += length;
  if (transfer.received > transfer.limits->max_size) {
    transfer.too_large = true;
    return 0;
  }
  if (Status written = transfer.file->write({data, length}); !written) {
    transfer.write_error = written.error();
    return 0;
  }
  return length;
}

// libcurl's own timeouts either cap the whole transfer or average the speed over several seconds;
// these two rules are checked here instead, about once a second: the response head must arrive
// within the response timeout, and afterwards the body may not go silent for the stall timeout.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  transfer.timed_out = transfer.head_received
                           ? now - transfer.last_byte > transfer.limits->stall_timeout
                           : now - transfer.started > transfer.limits->response_timeout;
  return transfer.timed_out ? 1 : 0;
}

}  // namespace

Status download_archive(const std::string& address, platform::OutputFile& file,
                        const DownloadLimits& limits) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(std::string(download_prefix) + curl_easy_strerror(CURLE_FAILED_INIT));

  const auto now = std::chrono::steady_clock::now();
  Transfer transfer{curl.get(), &file, &limits, now, now};
  char client_error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, client_error);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(limits.response_timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);

  const CURLcode result = curl_easy_perform(curl.get());
  if (transfer.too_large) return fail("Archive supérieure à la limite autorisée.");
  if (transfer.write_error) return fail(std::move(*transfer.write_error));
  if (result == CURLE_OK) return {};

  std::string description = transfer.timed_out        ? curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)
                            : client_error[0] != '\0' ? client_error
                                                      : curl_easy_strerror(result);
  // Failures before or in the response head (including an error status) name the download; a
  // body that breaks off is reported with the client's text alone.
  if (!transfer.head_received || result == CURLE_HTTP_RETURNED_ERROR) {
    return fail(std::string(download_prefix) + description);
  }
  return fail(std::move(description));
}

}  // namespace kivora::games
