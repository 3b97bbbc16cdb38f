#include "shell/webview2/web_messages.h"

#include <nlohmann/json.hpp>

#include "shell/bridge_protocol.h"
#include "shell/webview2/app_origin.h"

namespace kivora::shell::webview2 {
namespace {

// The transport of the shared bridge script: web messages, each call carrying an id that its
// answer repeats. The @…@ names are replaced by fixed values and the run's token. The copies taken
// here are out of reach of the page's later changes to JSON or to chrome.webview; the ids of a
// document start with a prefix of its own, so an answer that arrives after a navigation settles
// nothing.
constexpr std::string_view transport_script = R"js(
  if (window !== window.top || location.origin !== '@ORIGIN@') return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const { parse, stringify } = JSON;
  const token = '@TOKEN@';
  const global = '@GLOBAL@';
  const prefix = Math.random().toString(36).slice(2) + ':';
  const pending = new Map();
  let next = 0;
  webview.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    let reply;
    try { reply = parse(event.data); } catch { return; }
    const settle = reply && pending.get(reply.id);
    if (!settle) return;
    pending.delete(reply.id);
    settle(reply.answer);
  });
  const send = (message) => new Promise((resolve) => {
    const id = prefix + next++;
    pending.set(id, resolve);
    post(stringify({ __proto__: null, ...message, id }));
  });
)js";

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string transport(transport_script);
  const auto substitute = [&](std::string_view name, std::string_view value) {
    transport.replace(transport.find(name), name.size(), value);
  };
  substitute("@ORIGIN@", app_origin);
  substitute("@TOKEN@", token);
  substitute("@GLOBAL@", bridge_global);
  return "(() => {\n  'use strict';" + transport + std::string(bridge_api_script()) + "})();\n";
}

Result<std::string> call_id(std::string_view message) {
  const nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object()) return fail("bridge message is not a JSON object");
  const auto id = call.find("id");
  if (id == call.end() || !id->is_string() || id->get_ref<const std::string&>().size() > 64) {
    return fail("bridge call without an id");
  }
  return id->get<std::string>();
}

std::string reply_message(std::string_view id, std::string_view answer) {
  // The answer is JSON already; the id is escaped as a JSON string.
  return "{\"id\":" + nlohmann::json(std::string(id)).dump() +
         ",\"answer\":" + std::string(answer) + "}";
}

}  // namespace kivora::shell::webview2
