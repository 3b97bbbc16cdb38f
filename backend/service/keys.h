#pragma once
// The signing secret and the publishable key: given on the command line, or generated at
// first start and kept in the data folder, readable by its owner only.

#include <filesystem>

#include "backend/auth/caller.h"
#include "backend/service/options.h"
#include "common/result.h"

namespace kivora::backend {

Result<Keys> load_keys(const std::filesystem::path& data_dir, const Options& options);

}  // namespace kivora::backend
