/*
 * Turns a suggested download name into a plain file name, then picks a destination no existing
 * file occupies by numbering copies until `taken` answers no.
 */
#include "shell/download_name.h"

#include "platform/text.h"

namespace kivora::shell {

std::string download_file_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (const char c : suggested) {
    // Bytes below 0x20, DEL and colons are dropped; bytes from 0x80 upward pass, so multibyte
    // UTF-8 characters stay whole.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != ':') name.push_back(c);
  }
  const std::size_t first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  return name.empty() ? std::string("téléchargement") : name;
}

std::filesystem::path free_destination(
    const std::filesystem::path& folder, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& taken) {
  // Names are UTF-8, which Windows paths do not take as narrow strings.
  std::filesystem::path candidate = folder / platform::path_from_text(name);
  const std::size_t dot = name.rfind('.');
  // With a dot at 0, as in ".profile", there is no extension; "a.tar.gz" splits into "a.tar" and
  // ".gz", giving "a.tar (2).gz".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = stem.size() == name.size() ? std::string() : name.substr(dot);
  for (int copy = 2; taken(candidate); ++copy) {
    candidate =
        folder / platform::path_from_text(stem + " (" + std::to_string(copy) + ")" + extension);
  }
  return candidate;
}

}  // namespace kivora::shell
