/*
 * Validates object names and bucket ids and builds the file name a download is offered under.
 * next_point decodes one UTF-8 character at a time for valid_utf8, which refuses a whole name, and
 * for clean_stem, which skips bad bytes one by one; download_name joins clean_stem, same_letters
 * and reserved_on_windows with the extension of the stored object's name.
 */
#include "backend/storage/object_name.h"

#include <cctype>
#include <optional>
#include <utility>

#include "common/hidden_characters.h"

namespace kivora::backend {
namespace {

// The code point that starts at `i` and its length in bytes; nothing for bytes that are not
// well-formed UTF-8 (cut, overlong, surrogates, past U+10FFFF).
std::optional<std::pair<char32_t, std::size_t>> next_point(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  char32_t point = 0;
  // The lead byte gives the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx four; a
  // continuation byte or 0xF8 and above cannot start a character.
  if (c < 0x80) {
    return std::pair<char32_t, std::size_t>(c, 1);
  } else if ((c & 0xe0) == 0xc0) {
    extra = 1;
    point = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    extra = 2;
    point = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    extra = 3;
    point = c & 0x07;
  } else {
    return std::nullopt;
  }
  // The last continuation byte would sit at i + extra, so a sequence cut by the end of the text is
  // refused.
  if (i + extra >= text.size()) return std::nullopt;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return std::nullopt;
    point = (point << 6) | (next & 0x3f);
  }
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  // kMinimum refuses overlong forms: C0 80 decodes to 0, below the two-byte minimum 0x80. Lead
  // bytes F5 to F7 pass the mask but land above 0x10FFFF.
  if (point < kMinimum[extra] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff) {
    return std::nullopt;
  }
  return std::pair<char32_t, std::size_t>(point, extra + 1);
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto point = next_point(text, i);
    if (!point) return false;
    i += point->second;
  }
  return true;
}

// What is left of `name` after the last slash or backslash, its hidden characters dropped, the
// characters Windows refuses in names and every dot turned into '_', within `limit` bytes.
std::string clean_stem(std::string_view name, std::size_t limit) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto point = next_point(name, i);
    if (!point) {
      // A malformed byte is dropped alone, so the rest of the name still counts.
      ++i;
      continue;
    }
    const std::string_view bytes = name.substr(i, point->second);
    i += point->second;
    if (hidden_character(point->first)) continue;
    // Stops before a character that would not fit, so the cut never splits a UTF-8 sequence.
    if (out.size() + bytes.size() > limit) break;
    const bool refused =
        bytes.size() == 1 && std::string_view("<>:\"|?*.").find(bytes[0]) != std::string_view::npos;
    out += refused ? std::string_view("_") : bytes;
  }
  // Leading spaces and underscores go, so "..secret", which became "__secret", ends as "secret";
  // trailing spaces go too.
  const std::size_t first = out.find_first_not_of(" _");
  if (first == std::string::npos) return "";
  out.erase(0, first);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

// Matches only the whole stem, ignoring ASCII case: "con" becomes "con_" in download_name.
bool reserved_on_windows(std::string_view stem) {
  std::string upper;
  for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view kReserved[] = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (std::string_view reserved : kReserved) {
    if (upper == reserved) return true;
  }
  return false;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool valid_object_name(std::string_view name) {
  if (name.empty() || name.size() > 1024 || !valid_utf8(name)) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  std::size_t start = 0;
  // Splits on '/', so a leading, trailing or doubled slash gives an empty segment and fails: "/a",
  // "a/" and "a//b" are refused.
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view segment = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool valid_bucket_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  for (unsigned char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return id != "." && id != "..";
}

std::string download_name(std::string_view requested, std::string_view object_name) {
  constexpr std::size_t kLongestStem = 120;
  // rfind answering npos wraps to 0 after + 1, so a name without a slash is used whole.
  const std::string_view own = object_name.substr(object_name.rfind('/') + 1);
  const std::size_t dot = own.rfind('.');
  std::string extension;
  // An extension is kept only after a dot that is not the first character and only if it is 1 to
  // 16 letters or digits; ".profile" and "archive.tar-gz" keep none.
  if (dot != std::string_view::npos && dot > 0) {
    for (char c : own.substr(dot + 1)) {
      if (std::isalnum(static_cast<unsigned char>(c)) == 0 || extension.size() == 16) {
        extension.clear();
        break;
      }
      extension += c;
    }
  }
  // A name that already ends with the object's own extension keeps it once.
  std::string_view asked = requested;
  if (const std::size_t cut = asked.find_last_of("/\\"); cut != std::string_view::npos) {
    asked.remove_prefix(cut + 1);
  }
  // For an object "cat.pdf", "Report.PDF" is cut to "Report" and ends as "Report.pdf"; a bare
  // ".pdf" is too short to cut and ends as "pdf.pdf".
  if (!extension.empty() && asked.size() > extension.size() + 1 &&
      asked[asked.size() - extension.size() - 1] == '.' &&
      same_letters(asked.substr(asked.size() - extension.size()), extension)) {
    asked.remove_suffix(extension.size() + 1);
  }
  // "Setup.exe" asked of "cat.png" is cleaned to "Setup_exe" and ends as "Setup_exe.png".
  std::string stem = clean_stem(asked, kLongestStem);
  if (stem.empty()) {
    // With nothing usable asked for, the object's own name serves, less the extension added again
    // below; then "download".
    stem = clean_stem(
        dot != std::string_view::npos && dot > 0 && !extension.empty() ? own.substr(0, dot) : own,
        kLongestStem);
  }
  if (stem.empty()) stem = "download";
  if (reserved_on_windows(stem)) stem += "_";
  return extension.empty() ? stem : stem + "." + extension;
}

}  // namespace kivora::backend
