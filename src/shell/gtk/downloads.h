#pragma once
// Files the page downloads (links with the `download` attribute) are saved in the user's download
// folder under a free name, and a desktop notification says where, or why the download failed.

#include <webkit2/webkit2.h>

namespace kivora::shell::gtk {

void save_downloads(WebKitWebContext* context);

}  // namespace kivora::shell::gtk
