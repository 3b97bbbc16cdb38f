#include "games/download_address.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace kivora::games {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
};

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// The parts as libcurl reads them when it fetches the address: dot segments of the path are
// resolved, and a missing port is the scheme's default.
std::optional<UrlParts> parse(std::string_view address) {
  const std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = part(url.get(), CURLUPART_SCHEME, 0);
  auto host = part(url.get(), CURLUPART_HOST, 0);
  auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = part(url.get(), CURLUPART_PATH, 0);
  if (!scheme || !host || !port || !path) return std::nullopt;
  return UrlParts{lower_case(*scheme), lower_case(*host), *port, *path};
}

}  // namespace

bool is_backend_download_address(std::string_view address, std::string_view backend_origin) {
  constexpr std::string_view signed_objects = "/storage/v1/object/sign/";
  const std::optional<UrlParts> download = parse(address);
  const std::optional<UrlParts> backend = parse(backend_origin);
  return download && backend && (download->scheme == "https" || download->scheme == "http") &&
         download->scheme == backend->scheme && download->host == backend->host &&
         download->port == backend->port && download->path.starts_with(signed_objects);
}

}  // namespace kivora::games
