#include "games/executables.h"

#include <algorithm>
#include <iterator>

#include "platform/files.h"
#include "platform/text.h"

namespace kivora::games {

bool is_executable_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = file_name.substr(dot + 1);
  return extension.size() == 3 &&
         std::equal(extension.begin(), extension.end(), "exe", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

Status find_executables(const std::filesystem::path& folder,
                        std::vector<std::filesystem::path>& found, int level) {
  if (level > deepest_searched_level) return {};
  for (const std::filesystem::path& entry : KIVORA_TRY(platform::folder_entries(folder))) {
    std::error_code unreadable;
    if (std::filesystem::is_directory(entry, unreadable)) {
      KIVORA_TRY(find_executables(entry, found, level + 1));
    } else if (is_executable_name(platform::path_text(entry.filename()))) {
      found.push_back(entry);
    }
  }
  return {};
}

std::optional<std::filesystem::path> choose_executable(std::vector<std::filesystem::path> found) {
  const auto depth = [](const std::filesystem::path& path) {
    return std::distance(path.begin(), path.end());
  };
  std::stable_sort(found.begin(), found.end(),
                   [&](const auto& a, const auto& b) { return depth(a) < depth(b); });
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace kivora::games
