#pragma once
// The Upload-Metadata header of the tus protocol: "key base64,key base64,...".

#include <map>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kivora::backend {

Result<std::map<std::string, std::string>> parse_upload_metadata(std::string_view header);

}  // namespace kivora::backend
