#pragma once
// Characters that change how a name reads without showing, for every name shown to the user as a
// file name: launchers, shortcuts, saved downloads.

namespace kivora {

// Controls, bidirectional marks, embeddings, overrides and isolates, line and paragraph
// separators, zero-width and the other default-ignorable characters (variation selectors and tags
// included), and interlinear annotation marks.
constexpr bool hidden_character(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x034f || c == 0x061c ||
         (c >= 0x115f && c <= 0x1160) || (c >= 0x17b4 && c <= 0x17b5) ||
         (c >= 0x180b && c <= 0x180f) || (c >= 0x200b && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || c == 0x3164 ||
         (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff || c == 0xffa0 ||
         (c >= 0xfff0 && c <= 0xfffb) || (c >= 0x1bca0 && c <= 0x1bca3) ||
         (c >= 0x1d173 && c <= 0x1d17a) || (c >= 0xe0000 && c <= 0xe0fff);
}

}  // namespace kivora
