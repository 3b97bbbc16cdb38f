/*
 * Reads an icon file's six-byte header and sixteen-byte directory entries and returns each entry's
 * edge size with a view of its image bytes. It fails unless the file is an icon, the directory
 * fits, and every image lies inside the input and starts with the PNG signature.
 */
#include "shell/ico.h"

#include <cstdint>

namespace kivora::shell {
namespace {

// Assembles `width` bytes from `at`, lowest byte first: bytes 0x01 0x02 with width 2 give 0x0201.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

Result<std::vector<IcoImage>> ico_png_images(std::string_view ico) {
  constexpr std::size_t header_size = 6;
  constexpr std::size_t entry_size = 16;
  constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
  // The reserved field must be 0 and the type field 1; an input under six bytes fails before any
  // field is read.
  if (ico.size() < header_size || little_endian(ico, 0, 2) != 0 || little_endian(ico, 2, 2) != 1) {
    return fail("not an icon file");
  }
  const std::size_t count = little_endian(ico, 4, 2);
  // With a count of 3 the directory needs 6 + 3 * 16 = 54 bytes; a count of 0 gives an empty list.
  if (ico.size() < header_size + count * entry_size) return fail("icon directory is cut short");

  std::vector<IcoImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = header_size + i * entry_size;
    const int edge = static_cast<unsigned char>(ico[entry]);
    const std::size_t length = little_endian(ico, entry + 8, 4);
    const std::size_t offset = little_endian(ico, entry + 12, 4);
    // Comparing the length with the room left after the offset keeps offset plus length from
    // overflowing.
    if (offset > ico.size() || length > ico.size() - offset)
      return fail("icon image lies outside the file");
    const std::string_view png = ico.substr(offset, length);
    if (!png.starts_with(png_signature)) return fail("icon image is not a PNG");
    images.push_back({edge == 0 ? 256 : edge, png});
  }
  return images;
}

}  // namespace kivora::shell
