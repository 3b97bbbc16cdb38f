/*
 * Builds a shortcut name from a game title. The title is made into valid UTF-8 and walked one code
 * point at a time. Hidden and path-forbidden characters and any dot at the front are dropped, and
 * at most 100 code points are kept. decode gives each code point's value and byte length, removed
 * decides what goes, and white_space decides whether the default name replaces the result.
 */
#include <cstdint>

#include "common/hidden_characters.h"
#include "games/shortcut.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

// Reads the code point at the start of well-formed UTF-8 and answers its length in bytes.
std::size_t decode(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  // The lead byte alone gives the length, which relies on well-formed input; safe_display_name
  // passes text from utf8_lossy.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // Keeps the lead byte's payload bits: for length 3, 0x7F >> 3 is 0x0F, the four low bits of
  // 1110xxxx.
  code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(i) & 0x3F);
  return length;
}

bool removed(char32_t c) {
  constexpr std::u32string_view forbidden = U"<>:\\|?*/";
  return hidden_character(c) || forbidden.find(c) != std::u32string_view::npos;
}

// The Unicode White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string safe_display_name(std::string_view title) {
  constexpr std::size_t longest = 100;
  const std::string text = platform::utf8_lossy(title);
  std::string name;
  // kept counts code points, not bytes, so the 100 limit holds however many bytes each character
  // takes.
  std::size_t kept = 0;
  bool only_white_space = true;
  for (std::string_view rest = text; !rest.empty() && kept < longest;) {
    char32_t c = 0;
    const std::size_t length = decode(rest, c);
    // A leading dot would hide the launcher from file managers.
    if (!removed(c) && !(c == '.' && name.empty())) {
      name.append(rest.substr(0, length));
      ++kept;
      // Stays true only while every kept character is white space; a title that keeps nothing,
      // such as "<>", also gives the default.
      only_white_space = only_white_space && white_space(c);
    }
    rest.remove_prefix(length);
  }
  return only_white_space ? "Kivora Game" : name;
}

}  // namespace kivora::games
