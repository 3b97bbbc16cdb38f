/*
 * Picks the Content-Type for an asset. A known extension on the key gives a text type; otherwise
 * the first signature that the leading bytes match gives a binary type; otherwise the answer is
 * text/html. The extension check runs first, so a known extension decides even when the bytes
 * would match a signature.
 */
#include "assets/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace kivora::assets {
namespace {

// Extensions are listed in lower case, and content_type lowers the key's extension before
// comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> text_types{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
}};

using namespace std::string_view_literals;

// A binary format: its leading bytes, and for container formats the marker found further in.
struct Signature {
  std::string_view prefix;
  std::size_t marker_offset;
  std::string_view marker;
  std::string_view type;
};

// Entries are checked in order and the first match wins. An empty marker always matches, and the
// empty prefix of the mp4 entry lets it match on its marker alone.
constexpr std::array<Signature, 13> signatures{{
    {"\x89PNG\r\n\x1a\n"sv, 0, ""sv, "image/png"},
    {"RIFF"sv, 8, "WEBP"sv, "image/webp"},
    {"\xff\xd8\xff"sv, 0, ""sv, "image/jpeg"},
    {"GIF87a"sv, 0, ""sv, "image/gif"},
    {"GIF89a"sv, 0, ""sv, "image/gif"},
    {"\x00\x00\x01\x00"sv, 0, ""sv, "image/x-icon"},
    {"wOF2"sv, 0, ""sv, "font/woff2"},
    {"wOFF"sv, 0, ""sv, "font/woff"},
    {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, 0, ""sv, "application/x-ole-storage"},
    {"PK\x03\x04"sv, 0, ""sv, "application/zip"},
    {"%PDF-"sv, 0, ""sv, "application/pdf"},
    {""sv, 4, "ftyp"sv, "video/mp4"},
    {"\x1a\x45\xdf\xa3"sv, 0, ""sv, "video/webm"},
}};

// The size check comes first, so bytes too short for the offset answer false instead of reaching
// substr past the end.
bool has_at(std::string_view bytes, std::size_t offset, std::string_view expected) {
  return bytes.size() >= offset + expected.size() &&
         bytes.substr(offset, expected.size()) == expected;
}

}  // namespace

std::string_view content_type(std::string_view key, std::string_view bytes) {
  const std::size_t dot = key.rfind('.');
  const std::size_t slash = key.rfind('/');
  // A dot before the last slash belongs to a folder, so "/v1.2/readme" has no extension and goes
  // on to the signatures.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string extension(key.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : text_types) {
      if (extension == known) return type;
    }
  }
  for (const Signature& signature : signatures) {
    if (has_at(bytes, 0, signature.prefix) &&
        has_at(bytes, signature.marker_offset, signature.marker)) {
      return signature.type;
    }
  }
  return "text/html";
}

}  // namespace kivora::assets
