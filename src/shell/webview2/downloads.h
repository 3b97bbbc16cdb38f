#pragma once
// Files the page downloads. The application's own files (a link with the `download` attribute to
// the installer, say) are saved from the asset table into the user's download folder, under a
// name that overwrites nothing; downloads from other origins are left to the web view, which
// saves them there too and shows their progress.

#include <filesystem>
#include <string_view>

#include "assets/table.h"
#include "common/result.h"

namespace kivora::shell::webview2 {

// The user's download folder (the Downloads known folder).
Result<std::filesystem::path> download_folder();

// Saves the application's file at `path` (a request path, still percent-encoded) into `folder`,
// named after the path's last segment, and answers where. Only that file itself: a path that
// would fall back to another one (the page) is no file to save. Fails with the system's text.
Result<std::filesystem::path> save_application_file(const assets::Table& table,
                                                    std::string_view path,
                                                    const std::filesystem::path& folder);

}  // namespace kivora::shell::webview2
