// Reading the PNG images of the application icon.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/ico.h"

namespace kivora::shell {
namespace {

std::string application_icon() {
  std::ifstream in(KIVORA_ICON_FILE, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Assembles four bytes most significant first, as PNG stores its numbers: bytes 00 00 01 00 give
// 256. It checks no bounds, so `at + 4` must not pass the end.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(Ico, TheApplicationIconHoldsSixSquarePngImages) {
  const std::string icon = application_icon();
  Result<std::vector<IcoImage>> images = ico_png_images(icon);
  ASSERT_TRUE(images) << images.error();
  std::vector<int> sizes;
  for (const IcoImage& image : *images) {
    sizes.push_back(image.size);
    // The PNG header agrees with the directory: width and height at offsets 16 and 20.
    EXPECT_EQ(big_endian(image.png, 16), static_cast<std::uint32_t>(image.size));
    EXPECT_EQ(big_endian(image.png, 20), static_cast<std::uint32_t>(image.size));
    // Byte 25 follows the 8-byte signature, the chunk length and type, the width, the height and
    // the one-byte bit depth.
    EXPECT_EQ(image.png[25], 6) << "colour type RGBA, 32 bits per pixel";
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
}

TEST(Ico, RefusesDamagedFiles) {
  const std::string icon = application_icon();
  std::string outside = icon;
  outside[6 + 12] = '\xff';  // the first image's offset now points past the end
  std::string not_png = icon;
  // The first directory entry starts at 6 and holds its image offset 12 bytes in; only the
  // offset's two low bytes are combined, little-endian.
  const std::size_t first_offset =
      static_cast<unsigned char>(icon[6 + 12]) | static_cast<unsigned char>(icon[6 + 13]) << 8;
  // Byte 1 of a PNG is the 'P' of its signature.
  not_png[first_offset + 1] = 'X';
  // An empty file, a six-byte header of type 2 with no images, a file cut at 20 bytes inside the
  // first 16-byte directory entry, then the two damaged copies.
  for (const std::string& damaged :
       {std::string(), std::string("\0\0\2\0\0\0", 6), icon.substr(0, 20), outside, not_png}) {
    EXPECT_FALSE(ico_png_images(damaged));
  }
}

}  // namespace
}  // namespace kivora::shell
