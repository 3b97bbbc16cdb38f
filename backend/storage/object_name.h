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

// The file name a download is offered under, asked for with `?download=<requested>` ("": the
// object's own name): the requested name cleaned of anything that could make it read as
// another file (folders, controls, bidirectional and invisible characters, characters Windows
// refuses, and its dots, which become '_'), then the object's own extension, so that no link
// can offer a stored picture as `Setup.exe`.
std::string download_name(std::string_view requested, std::string_view object_name);

}  // namespace kivora::backend
