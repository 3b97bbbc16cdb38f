#pragma once
// The images of an .ico file whose entries are stored as PNG.

#include <string_view>
#include <vector>

#include "common/result.h"

namespace kivora::shell {

struct IcoImage {
  int size = 0;          // edge in pixels, from the directory (0 there means 256)
  std::string_view png;  // a view into the .ico bytes
};

Result<std::vector<IcoImage>> ico_png_images(std::string_view ico);

}  // namespace kivora::shell
