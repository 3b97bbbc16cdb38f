/*
 * Parses Range headers of two shapes: choose_range picks one byte range of an object of known size
 * and falls back to the whole object for anything it does not understand, while parse_item_range
 * turns first-last into an offset and an optional row count. Both rely on number, which accepts
 * only a whole unsigned decimal, and trim, which strips spaces only.
 */
#include "backend/http/range.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace kivora::backend {
namespace {

bool number(std::string_view text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return {};
  std::string_view text = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (text.size() < kUnit.size()) return {};
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    // The unit is compared without case, so "Bytes=" is accepted.
    if (std::tolower(static_cast<unsigned char>(text[i])) != kUnit[i]) return {};
  }
  text = trim(text.substr(kUnit.size()));
  // Several ranges are not served piecewise; the whole object is sent instead.
  if (text.find(',') != std::string_view::npos) return {};
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = trim(text.substr(0, dash));
  const std::string_view last_text = trim(text.substr(dash + 1));
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (first_text.empty()) {
    // The last N bytes.
    if (!number(last_text, last)) return {};
    if (last == 0 || size == 0) return {RangeChoice::unsatisfiable, {}};
    // Suffix form on size 100: "-30" gives 70-99 and "-500" clamps to 0-99; "-0" or an empty
    // object is unsatisfiable.
    return {RangeChoice::part, {size - std::min(last, size), size - 1}};
  }
  if (!number(first_text, first)) return {};
  if (last_text.empty()) {
    // An open end runs to the object's end: "10-" on size 100 gives 10-99.
    last = UINT64_MAX;
  } else if (!number(last_text, last) || last < first) {
    return {};
  }
  // A start past the end is unsatisfiable; an end past it is clamped: "90-200" on size 100 gives
  // 90-99.
  if (first >= size) return {RangeChoice::unsatisfiable, {}};
  return {RangeChoice::part, {first, std::min(last, size - 1)}};
}

std::optional<ItemRange> parse_item_range(std::string_view header) {
  header = trim(header);
  const std::size_t dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  ItemRange range;
  std::uint64_t last = 0;
  if (!number(trim(header.substr(0, dash)), range.offset)) return std::nullopt;
  const std::string_view last_text = trim(header.substr(dash + 1));
  if (last_text.empty()) return range;
  if (!number(last_text, last) || last < range.offset) return std::nullopt;
  // Bounds are inclusive: "0-9" gives offset 0 and limit 10; with no last, limit stays empty.
  range.limit = last - range.offset + 1;
  return range;
}

}  // namespace kivora::backend
