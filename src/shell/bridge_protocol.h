#pragma once
// The messages between the page bridge script and the native side. Both directions are JSON
// texts carried as plain strings, so no value is ever evaluated as script.
//
// Page to native, each with the run's token:
//   {"token": …, "command": "<name>", "arguments": {…}}   a command call
//   {"token": …, "listen": true}                         a request for the next events
// Native to page, as the answer to one message:
//   {"ok": true, "value": <result>} | {"ok": false, "error": "<text>"}
//   for a listen request, value is [{"name": "<event>", "detail": <detail>}, …] in order

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kivora::shell {

// The global through which the page calls commands and listens to their events:
// kivoraBridge.invoke(command, arguments) and kivoraBridge.on(event, callback).
inline constexpr std::string_view bridge_global = "kivoraBridge";

struct PageCall {
  std::string command;
  std::optional<nlohmann::json> arguments;  // absent when the page sent no argument object
};

struct ListenRequest {};

using PageMessage = std::variant<PageCall, ListenRequest>;

// The page's side of the bridge that every shell shares: invoke and on, written over a transport
// that the shell's own script defines first, in the same scope: `token` (the run's secret),
// `send` (carries one message to the native side and resolves with its answer, decoded) and
// `global` (the name under which the bridge object is defined).
std::string_view bridge_api_script();

// A per-run secret that only the bridge script of the application's own pages knows.
Result<std::string> new_bridge_token();

// Reads a call or a listen request; refuses any other message, and any message without the run's
// token (a page or frame that is not the application's).
Result<PageMessage> read_page_message(std::string_view message, std::string_view token);

// Reads a call only.
Result<PageCall> read_page_call(std::string_view message, std::string_view token);

// {"ok":true,"value":…} or {"ok":false,"error":"…"}; the bridge script resolves or rejects with it.
std::string answer_message(const Result<nlohmann::ordered_json>& answer);

// One event as a listen answer carries it: {"name":…,"detail":…}.
nlohmann::ordered_json event_entry(std::string_view name, const nlohmann::ordered_json& detail);
// The answer to a listen request: the events given, in order.
std::string events_message(const std::deque<nlohmann::ordered_json>& events);
// The answer to a listen request that a newer one replaced.
std::string superseded_message();

}  // namespace kivora::shell
