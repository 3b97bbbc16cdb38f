/*
 * Maps an archive entry name to a relative path under the install folder, refusing names that
 * could land outside it. The name is split on both separators, with empty and "." components
 * dropped and ".." resolved against the components kept so far. The kept components are then
 * rebuilt as platform paths, and each is checked again for a root.
 */
#include "games/archive_path.h"

#include <string>
#include <vector>

#include "platform/text.h"

namespace kivora::games {
namespace {

// Only the first component is tested: "C:" and "c:foo" both count as a drive.
bool has_drive(std::string_view first_component) {
  return first_component.size() >= 2 && first_component[1] == ':' &&
         ((first_component[0] >= 'A' && first_component[0] <= 'Z') ||
          (first_component[0] >= 'a' && first_component[0] <= 'z'));
}

}  // namespace

std::optional<std::filesystem::path> safe_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.starts_with('/') || name.starts_with('\\')) return std::nullopt;

  std::vector<std::string_view> components;
  bool first = true;
  while (true) {
    const std::size_t end = name.find_first_of("/\\");
    const std::string_view component = name.substr(0, end);
    if (first && has_drive(component)) return std::nullopt;
    first = false;

    if (component == "..") {
      // Example: "a/../../b" fails here at the second "..", while "a/./b//c" becomes a/b/c.
      if (components.empty()) return std::nullopt;
      components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }

  std::filesystem::path relative;
  for (const std::string_view component : components) {
    // On Windows a later "C:" component would still make the joined path leave the folder.
    const std::filesystem::path part = platform::path_from_text(component);
    if (part.has_root_name() || part.has_root_directory()) return std::nullopt;
    relative /= part;
  }
  return relative;
}

}  // namespace kivora::games
