#pragma once

#include <string_view>

namespace kivora::games {

// Whether `address` is a signed download address of the backend at `backend_origin`: the same
// scheme, host and port, and a path in the storage's signed-object area. Both are read as URLs.
bool is_backend_download_address(std::string_view address, std::string_view backend_origin);

}  // namespace kivora::games
