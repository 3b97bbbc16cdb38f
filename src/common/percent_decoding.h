#pragma once
// Lenient percent-decoding of request targets, as browsers and client libraries send them.

#include <string>
#include <string_view>

namespace kivora {

// Decodes every valid %XX escape and leaves anything else as it is: clients send a lone '%' in
// names unescaped, so strict decoding would refuse names they consider valid. With
// `plus_is_space` (form encoding of query strings) a '+' is a space.
inline std::string percent_decode(std::string_view text, bool plus_is_space = false) {
  const auto hex_value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return decoded;
}

}  // namespace kivora
