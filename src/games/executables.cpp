/*
 * Lists the .exe files and the folders under a game folder, then picks by names alone the
 * executable that starts the game. walk fills GameFiles recursively. choose_game_executable turns
 * each executable into a Candidate whose key tuple ranks it, and the smallest key wins.
 * comparable_name, built on utf8proc, reduces the title, the slug and the file stems to letters
 * and digits so they can be compared.
 */
#include "games/executables.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <set>
#include <tuple>

#include "platform/files.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

// Programs shipped beside games that never start the game, by file name (lower case; '*' stands
// for any text).
constexpr std::array helper_names = {
    // crash handlers and reporters
    "unitycrashhandler*.exe", "crashreportclient*.exe", "*crashpad_handler*.exe",
    "crashhandler*.exe", "crashreporter*.exe", "crashsender*.exe", "bssndrpt*.exe",
    "*errorreporter*.exe",
    // installers and uninstallers
    "setup*.exe", "install*.exe", "unins*.exe",
    // redistributables and prerequisites
    "vc_redist*.exe", "vcredist*.exe", "dxsetup*.exe", "dxwebsetup*.exe", "dotnetfx*.exe",
    "dotnet-runtime*.exe", "windowsdesktop-runtime*.exe", "ue*prereqsetup*.exe", "oalinst*.exe",
    "physx*.exe", "xnafx*.exe",
    // engine and runtime helpers: nw.js, .NET, LÖVE's console twin, Ren'Py's bundled Python
    "notification_helper.exe", "nwjc.exe", "chromedriver.exe", "createdump.exe", "lovec.exe",
    "zsync.exe", "zsyncmake.exe", "python*.exe"};

// Folders that hold redistributables and installers only (lower case).
constexpr std::array helper_folders = {
    "redist",         "_redist",       "redists",       "commonredist", "_commonredist",
    "redistributable", "redistributables", "prerequisites", "prereqs",   "__installer",
    "installers",     "directx",       "vcredist"};

// Only ASCII letters change; bytes of multi-byte UTF-8 characters stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Whether `name` matches `pattern`, where '*' stands for any text.
bool matches(std::string_view name, std::string_view pattern) {
  // The head before the first '*' must be a prefix, and the rest is tried against every later
  // suffix, recursing for further stars. For example, 'crashhandler*.exe' matches
  // 'crashhandler64.exe' once the suffix '.exe' is reached.
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return name == pattern;
  const std::string_view head = pattern.substr(0, star);
  if (!name.starts_with(head)) return false;
  const std::string_view rest = pattern.substr(star + 1);
  for (std::size_t at = head.size(); at <= name.size(); ++at) {
    if (matches(name.substr(at), rest)) return true;
  }
  return false;
}

std::string_view file_name(std::string_view path) {
  // Paths here use '/' only, as GameFiles stores them; a name with no folder has an empty parent.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string joined(std::string_view folder, std::string_view name) {
  // An empty folder gives the bare name, so top-level paths carry no leading slash.
  return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
}

// The name without its ".exe".
std::string_view stem(std::string_view name) {
  // Every listed executable ends in '.exe' in some case, so cutting four characters leaves the
  // stem.
  return name.substr(0, name.size() - 4);
}

// Every component but the last, lower-cased; for example, 'Game/Bin/x.exe' gives 'game' and 'bin'.
std::vector<std::string> lower_folders_of(std::string_view path) {
  std::vector<std::string> folders;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) break;
    folders.push_back(ascii_lower(path.substr(start, slash - start)));
    start = slash + 1;
  }
  return folders;
}

// What the choice knows of one executable, ordered from the most to the least preferred.
struct Candidate {
  bool helper;
  bool engine;
  bool not_unity;
  bool not_named;
  std::size_t depth;
  std::vector<std::string> lower_components;  // name order, folder by folder
  std::string path;

  // Every field is smaller when the candidate is more preferred, and false orders before true, so
  // the tuple comparison follows the preference order.
  auto key() const {
    return std::tie(helper, engine, not_unity, not_named, depth, lower_components, path);
  }
};

Status walk(const std::filesystem::path& folder, const std::string& relative, int level,
            GameFiles& files) {
  // Level 0 is the install folder; folders found at the deepest level are recorded but not
  // entered.
  if (level > deepest_searched_level) return {};
  for (const std::filesystem::path& entry : KIVORA_TRY(platform::folder_entries(folder))) {
    const std::string name = platform::path_text(entry.filename());
    const std::string path = joined(relative, name);
    std::error_code unreadable;
    // An entry whose type cannot be read counts as a file, and it is kept only if its name is an
    // executable name.
    if (std::filesystem::is_directory(entry, unreadable)) {
      files.folders.push_back(path);
      KIVORA_TRY(walk(entry, path, level + 1, files));
    } else if (is_executable_name(name)) {
      files.executables.push_back(path);
    }
  }
  return {};
}

}  // namespace

bool is_executable_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_lower(file_name.substr(dot + 1)) == "exe";
}

Result<GameFiles> list_game_files(const std::filesystem::path& folder) {
  GameFiles files;
  KIVORA_TRY(walk(folder, "", 0, files));
  return files;
}

std::string comparable_name(std::string_view text) {
  utf8proc_uint8_t* mapped = nullptr;
  // Composes, applies compatibility mappings, case folds and strips combining marks; for example,
  // 'Café 2' becomes 'cafe2' after the filter below.
  const utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK));
  // utf8proc allocates the mapped buffer with malloc, and it stays null when mapping fails.
  const std::unique_ptr<utf8proc_uint8_t, void (*)(void*)> owner(mapped, std::free);
  std::string kept;
  if (length < 0) {  // not UTF-8: its ASCII letters and digits
    for (const char c : ascii_lower(text)) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) kept += c;
    }
    return kept;
  }
  for (utf8proc_ssize_t at = 0; at < length;) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t size = utf8proc_iterate(mapped + at, length - at, &code_point);
    // A malformed sequence ends the scan, keeping what was read up to that point.
    if (size <= 0) break;
    switch (utf8proc_category(code_point)) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
      case UTF8PROC_CATEGORY_ND:
      case UTF8PROC_CATEGORY_NL:
      case UTF8PROC_CATEGORY_NO:
        kept.append(reinterpret_cast<const char*>(mapped + at), static_cast<std::size_t>(size));
        break;
      default:
        break;
    }
    at += size;
  }
  return kept;
}

std::optional<std::string> choose_game_executable(const GameFiles& files, std::string_view title,
                                                  std::string_view slug) {
  // Lower-cased sets let the console-twin and '_data' checks ignore letter case.
  std::set<std::string> lower_executables;
  for (const std::string& path : files.executables) lower_executables.insert(ascii_lower(path));
  std::set<std::string> lower_folders;
  for (const std::string& path : files.folders) lower_folders.insert(ascii_lower(path));
  const std::string title_name = comparable_name(title);
  const std::string slug_name = comparable_name(slug);

  std::vector<Candidate> candidates;
  for (const std::string& path : files.executables) {
    const std::string lower = ascii_lower(path);
    const std::string_view name = file_name(lower);
    const std::string_view folder = parent_of(lower);
    const std::vector<std::string> folders = lower_folders_of(lower);
    std::vector<std::string> components = folders;
    components.emplace_back(name);

    // A helper when the name matches a helper pattern or any folder on its path is a
    // redistributable folder.
    bool helper = std::any_of(helper_names.begin(), helper_names.end(),
                              [&](std::string_view pattern) { return matches(name, pattern); }) ||
                  std::any_of(folders.begin(), folders.end(), [](const std::string& folder) {
                    return std::find(helper_folders.begin(), helper_folders.end(), folder) !=
                           helper_folders.end();
                  });
    // Godot's console twin of the game's own program.
    constexpr std::string_view console = ".console.exe";
    // For example, 'game.console.exe' is a helper when 'game.exe' sits in the same folder; alone
    // it stays a candidate.
    if (name.ends_with(console)) {
      const std::string twin =
          joined(folder, std::string(name.substr(0, name.size() - console.size())) + ".exe");
      helper = helper || lower_executables.contains(twin);
    }
    // The stem of the original path is used, since comparable_name folds case and accents itself.
    const std::string own_name = comparable_name(stem(file_name(path)));
    // engine matches a folder named exactly 'engine' at any depth. not_unity is false for
    // 'bin/mygame.exe' beside 'bin/mygame_data'. An empty comparable name never counts as named.
    candidates.push_back({
        .helper = helper,
        .engine = std::find(folders.begin(), folders.end(), "engine") != folders.end(),
        .not_unity = !lower_folders.contains(joined(folder, std::string(stem(name)) + "_data")),
        .not_named = own_name.empty() || (own_name != title_name && own_name != slug_name),
        .depth = folders.size(),
        .lower_components = std::move(components),
        .path = path,
    });
  }
  // Candidates that tie on everything before it are ordered by their original path.
  const auto best = std::min_element(candidates.begin(), candidates.end(),
                                     [](const Candidate& a, const Candidate& b) {
                                       return a.key() < b.key();
                                     });
  // There were no executables at all.
  if (best == candidates.end()) return std::nullopt;
  return best->path;
}

}  // namespace kivora::games
