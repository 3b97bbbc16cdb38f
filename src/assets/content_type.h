#pragma once
// The Content-Type an asset is served with.

#include <string_view>

namespace kivora::assets {

// Text formats are known by their extension, binary formats by their leading bytes; anything else
// (for instance .webmanifest or .sql) is served as text/html.
std::string_view content_type(std::string_view key, std::string_view bytes);

}  // namespace kivora::assets
