#pragma once
// Files the page downloads (links with the `download` attribute) are saved in the user's download
// folder under a name that overwrites nothing, and a desktop notification says where, or why the
// download failed. The application's own files are saved from the asset table, since WebKit
// cannot download from the application's scheme itself.

#include <webkit2/webkit2.h>

#include "shell/gtk/asset_scheme.h"

namespace kivora::shell::gtk {

// `assets` must outlive the context.
void save_downloads(WebKitWebContext* context, const AssetSource& assets);

}  // namespace kivora::shell::gtk
