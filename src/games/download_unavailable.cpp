// The Windows build until its HTTP client (WinHTTP, behind the platform's transfer interface)
// lands: no address is taken for a download, so an installation stops at its first step with
// "Lien de téléchargement non reconnu." and touches nothing.

#include "games/download.h"
#include "games/download_address.h"

namespace kivora::games {

bool is_backend_download_address(std::string_view, std::string_view) {
  return false;
}

Status download_archive(const std::string&, platform::OutputFile&, const DownloadLimits&) {
  return fail("Téléchargement : no HTTP client in this build");
}

}  // namespace kivora::games
