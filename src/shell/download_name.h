#pragma once
// Where a file that the page downloads is saved: a plain file name inside the download folder,
// never overwriting a file that is already there.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kivora::shell {

// The last path component of `suggested` with separators, control characters and leading dots
// removed; "téléchargement" when nothing is left.
std::string download_file_name(std::string_view suggested);

// `folder / name`, or the first free "stem (2).ext", "stem (3).ext", … when `taken` says so.
std::filesystem::path free_destination(
    const std::filesystem::path& folder, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace kivora::shell
