#pragma once
// Files the page downloads go to the user's download folder, under a name that overwrites
// nothing, and the user is told where, or why not. The application's own files (a link with the
// `download` attribute to the installer, say) are saved from the asset table, since the web views
// cannot download from the application's origin themselves; a download from another origin is
// the web view's to fetch, to a destination chosen here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "assets/table.h"
#include "common/result.h"

namespace kivora::shell {

// What the user is told of a download that ended: a title, and one sentence that follows it.
struct DownloadNotice {
  std::string title;
  std::string text;
};

DownloadNotice saved_notice(const std::filesystem::path& file);
DownloadNotice failed_notice(std::string_view reason);

struct ApplicationDownload {
  std::optional<std::filesystem::path> file;  // where it was saved, when it was
  DownloadNotice notice;
};

// Saves the application's file at `path` (a request path, still percent-encoded) into the user's
// download folder, made when missing.
ApplicationDownload download_application_file(const assets::Table& table, std::string_view path);

// Saves the application's file at `path` into `folder`, named after the path's last segment, and
// answers where. Only that file itself: a path that would fall back to another one (the page) is
// no file to save, and fails as a missing file does. Fails with the system's text.
Result<std::filesystem::path> save_application_file(const assets::Table& table,
                                                    std::string_view path,
                                                    const std::filesystem::path& folder);

// Where a download from another origin, suggested as `suggested`, is saved: a free name in the
// user's download folder, made when missing.
Result<std::filesystem::path> download_destination(std::string_view suggested);

}  // namespace kivora::shell
