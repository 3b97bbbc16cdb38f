#pragma once
// The messages between the page bridge script and the native side. Both directions are JSON
// texts carried as plain strings, so no value is ever evaluated as script.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kivora::shell {

// The global through which the page calls commands: kivoraBridge.invoke(command, arguments).
inline constexpr std::string_view bridge_global = "kivoraBridge";

struct PageCall {
  std::string command;
  std::optional<nlohmann::json> arguments;  // absent when the page sent no argument object
};

// A per-run secret that only the bridge script of the application's own pages knows.
Result<std::string> new_bridge_token();

// Reads {"token": …, "command": …, "arguments": …}; refuses any other message, and any message
// without the run's token (a page or frame that is not the application's).
Result<PageCall> read_page_call(std::string_view message, std::string_view token);

// {"ok":true,"value":…} or {"ok":false,"error":"…"}; the bridge script resolves or rejects with it.
std::string answer_message(const Result<nlohmann::ordered_json>& answer);

}  // namespace kivora::shell
