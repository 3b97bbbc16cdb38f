#pragma once
// JSON from outside the service (request bodies, token headers and claims), parsed with a bound
// on nesting: deeper values are dropped while parsing and the text is refused, so no input can
// build a structure deep enough to exhaust a stack.

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kivora::backend {

enum class JsonError { invalid, too_deep };

constexpr int kMaxJsonDepth = 32;

Result<nlohmann::json, JsonError> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// Levels of arrays and objects in `value`: 0 for a scalar. Values parsed by parse_json only.
int json_depth(const nlohmann::json& value);

}  // namespace kivora::backend
