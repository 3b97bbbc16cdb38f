#pragma once
// Unpacking a game's archive into its install folder.

#include <filesystem>

#include "common/result.h"

namespace kivora::games {

// Unpacks the ZIP archive at `archive` into `install_folder`, with the outcome of taking its
// entries one by one in central-directory order: unsafe names are skipped, later entries with the
// same path replace earlier ones, and the first failing entry ends the extraction with the entries
// before it in place. Entries are decompressed ahead, in parallel and in bounded buffers, into
// `work_folder` (on the same file system), and moved into place in order. Recorded file times and
// permissions are not applied.
Status extract_archive(const std::filesystem::path& archive,
                       const std::filesystem::path& install_folder,
                       const std::filesystem::path& work_folder);

}  // namespace kivora::games
