#pragma once
// The WebKit side of the page's downloads (shell/downloads.h): the application's own files are
// saved from the asset table, others are WebKit's to fetch into the destination chosen for them,
// and a desktop notification tells the user how it went.

#include <webkit2/webkit2.h>

#include "shell/gtk/asset_scheme.h"

namespace kivora::shell::gtk {

// `assets` must outlive the context.
void save_downloads(WebKitWebContext* context, const AssetSource& assets);

}  // namespace kivora::shell::gtk
