/*
 * Checks that a download address lies in the backend's signed-object storage: both texts are
 * parsed by the HTTP client's URL parser, then scheme, host, port and path prefix are compared.
 */
#include "games/download_address.h"

#include <optional>

#include "platform/http_download.h"

namespace kivora::games {

bool is_backend_download_address(std::string_view address, std::string_view backend_origin) {
  constexpr std::string_view signed_objects = "/storage/v1/object/sign/";
  // Both as the HTTP client reads them when it fetches the address.
  const std::optional<platform::UrlParts> download = platform::parse_url(address);
  const std::optional<platform::UrlParts> backend = platform::parse_url(backend_origin);
  // Only http and https pass, and a path under /storage/v1/object/public/ does not.
  return download && backend && (download->scheme == "https" || download->scheme == "http") &&
         download->scheme == backend->scheme && download->host == backend->host &&
         download->port == backend->port && download->path.starts_with(signed_objects);
}

}  // namespace kivora::games
