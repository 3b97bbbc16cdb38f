/*
 * Parses outside JSON with the library's callback parser, refusing it as soon as an object or
 * array opens at the depth bound, and measures the nesting of parsed values recursively.
 */
#include "backend/http/json_body.h"

#include <algorithm>

namespace kivora::backend {

Result<nlohmann::json, JsonError> parse_json(std::string_view text, int max_depth) {
  bool too_deep = false;
  // The parser keeps its own stack, not the thread's; the callback keeps what it builds shallow.
  auto keep = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    // With max_depth 32, an opening at depth 32 (the 33rd level) sets too_deep; every later event
    // then answers false and is discarded.
    if (opens && depth >= max_depth) too_deep = true;
    return !too_deep;
  };
  // false turns off exceptions, so invalid text gives a discarded value instead of a throw.
  auto value = nlohmann::json::parse(text.begin(), text.end(), keep, false);
  if (too_deep) return fail(JsonError::too_deep);
  if (value.is_discarded()) return fail(JsonError::invalid);
  return value;
}

int json_depth(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  // The recursion stays shallow because parse_json refused anything nested past its bound.
  for (const auto& item : value) deepest = std::max(deepest, json_depth(item));
  return deepest + 1;
}

}  // namespace kivora::backend
