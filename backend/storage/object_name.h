#pragma once
// Object names and bucket ids as the service accepts them. Files never live under these
// names (they are stored by version id), but names are checked all the same so that every
// client sees the same, plain folder structure.

#include <string>
#include <string_view>

namespace kivora::backend {

// A non-empty relative path of non-empty segments, none "." or "..", in valid UTF-8,
// without control characters or backslashes, at most 1024 bytes.
bool valid_object_name(std::string_view name);

bool valid_bucket_id(std::string_view id);

}  // namespace kivora::backend
