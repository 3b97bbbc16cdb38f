#pragma once
// Byte ranges of downloads (Range: bytes=...): one range is served as 206, an unsatisfiable one
// is 416, and anything else (several ranges, another unit, invalid syntax) gets the whole object.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivora::backend {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

struct RangeChoice {
  enum Kind { whole, part, unsatisfiable } kind = whole;
  ByteRange range;
};

RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size);

// Rows asked for with `Range: first-last` (the unit `items`) on row reads.
struct ItemRange {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
};
std::optional<ItemRange> parse_item_range(std::string_view header);

}  // namespace kivora::backend
