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
  std::uint64_t received = 0;
  bool head_received = false;
  bool too_large = false;
  bool head_timed_out = false;
  std::optional<std::string> write_error;
};

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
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

// libcurl's connect timeout does not cover the wait for the response head; this does.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.head_received &&
      std::chrono::steady_clock::now() - transfer.started > transfer.limits->response_timeout) {
    transfer.head_timed_out = true;
    return 1;
  }
  return 0;
}

}  // namespace

Status download_archive(const std::string& address, platform::OutputFile& file,
                        const DownloadLimits& limits) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(std::string(download_prefix) + curl_easy_strerror(CURLE_FAILED_INIT));

  Transfer transfer{curl.get(), &file, &limits, std::chrono::steady_clock::now()};
  char client_error[CURL_ERROR_SIZE] = {};
  const long stall_seconds = static_cast<long>(limits.stall_timeout.count());

  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, client_error);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.response_timeout.count()));
  // A stall: less than one byte per second over the whole stall window.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, stall_seconds);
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

  std::string description = transfer.head_timed_out ? curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)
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
