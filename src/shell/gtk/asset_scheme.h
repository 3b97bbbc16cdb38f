#pragma once
// The application origin, kivora://app/, served from the asset table.

#include <webkit2/webkit2.h>

#include "assets/policy.h"
#include "assets/table.h"

namespace kivora::shell::gtk {

inline constexpr char app_scheme[] = "kivora";
inline constexpr char app_host[] = "app";
inline constexpr char app_origin[] = "kivora://app";
inline constexpr char page_uri[] = "kivora://app/index.html";

struct AssetSource {
  const assets::Table* table;
  assets::Policy policy;
};

// `source` must outlive the context's use of the scheme.
void register_asset_scheme(WebKitWebContext* context, const AssetSource& source);

}  // namespace kivora::shell::gtk
