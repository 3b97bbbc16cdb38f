/*
 * Reads NAME="value" lines one at a time, unquotes the shell word, and keeps a value only when it
 * starts with $HOME or is absolute.
 */
#include "platform/posix/user_dirs.h"

namespace kivora::platform {
namespace {

std::string_view trim_start(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // A line of nothing but blanks becomes empty.
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// The value of a `"…"` shell word, with backslash escapes undone; nullopt when it is not one.
std::optional<std::string> quoted_value(std::string_view text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    // A backslash keeps the next character as it is: the word "a\"b" gives a"b. A backslash in
    // last place is kept as is, but no closing quote follows, so the answer is nullopt.
    if (text[i] == '\\' && i + 1 < text.size()) {
      value += text[++i];
    } else if (text[i] == '"') {
      return value;
    } else {
      value += text[i];
    }
  }
  // The closing quote never came.
  return std::nullopt;
}

}  // namespace

std::optional<std::string> user_dir_from_user_dirs(std::string_view file_text,
                                                   std::string_view name, std::string_view home) {
  std::optional<std::string> folder;
  while (!file_text.empty()) {
    const auto end = file_text.find('\n');
    std::string_view line = trim_start(file_text.substr(0, end));
    file_text = end == std::string_view::npos ? std::string_view() : file_text.substr(end + 1);

    // A longer name that begins with this one, such as XDG_DESKTOP_DIRS, passes this test but
    // fails the '=' test below.
    if (!line.starts_with(name)) continue;
    line = trim_start(line.substr(name.size()));
    if (!line.starts_with('=')) continue;
    const std::optional<std::string> value = quoted_value(trim_start(line.substr(1)));
    if (!value) continue;

    constexpr std::string_view home_variable = "$HOME";
    // $HOME counts only alone or before '/', so $HOMEX is left as it is and, not being absolute,
    // is skipped.
    if (value->starts_with(home_variable) &&
        (value->size() == home_variable.size() || (*value)[home_variable.size()] == '/')) {
      // Example: "$HOME/Bureau" with home /home/a gives /home/a/Bureau. A later matching line
      // overwrites this one.
      folder = std::string(home) + value->substr(home_variable.size());
    } else if (value->starts_with('/')) {
      folder = *value;
    }
  }
  return folder;
}

}  // namespace kivora::platform
