#include "games/desktop_entry.h"

namespace kivora::games {
namespace {

constexpr std::string_view game_key_name = "X-Kivora-Game";

// Escapes of a string value: backslash sequences for '\' and control characters, and \s for
// spaces at either end, which readers would otherwise trim.
std::string string_value(std::string_view text) {
  std::string value;
  const std::size_t first = text.find_first_not_of(' ');
  const std::size_t last = text.find_last_not_of(' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' && (first == std::string_view::npos || i < first || i > last)) {
      value += "\\s";
    } else if (c == '\\') {
      value += "\\\\";
    } else if (c == '\n') {
      value += "\\n";
    } else if (c == '\t') {
      value += "\\t";
    } else if (c == '\r') {
      value += "\\r";
    } else {
      value += c;
    }
  }
  return value;
}

// One argument of the Exec key: double-quoted, with '"', '`', '$' and '\' escaped by a backslash,
// and '%' doubled so that it is not read as a field code.
std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::string desktop_entry(std::string_view name, std::string_view target, std::string_view folder,
                          std::string_view game_key) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         string_value(name) +
         "\n"
         "Exec=" +
         string_value(exec_argument(target)) +
         "\n"
         "Path=" +
         string_value(folder) + "\n" + std::string(game_key_name) + "=" + string_value(game_key) +
         "\n";
}

std::optional<std::string> launcher_game_key(std::string_view launcher) {
  bool in_entry_group = false;
  while (!launcher.empty()) {
    const std::size_t end = launcher.find('\n');
    std::string_view line = launcher.substr(0, end);
    launcher = end == std::string_view::npos ? std::string_view() : launcher.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      in_entry_group = line == "[Desktop Entry]";
    } else if (in_entry_group && line.starts_with(game_key_name) &&
               line.substr(game_key_name.size()).starts_with('=')) {
      return std::string(line.substr(game_key_name.size() + 1));
    }
  }
  return std::nullopt;
}

}  // namespace kivora::games
