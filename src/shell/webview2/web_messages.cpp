#include "shell/webview2/web_messages.h"

#include <nlohmann/json.hpp>

#include "shell/bridge_protocol.h"
#include "shell/webview2/app_origin.h"

namespace kivora::shell::webview2 {
namespace {

// The @…@ names are replaced by fixed values and the run's token. The copies taken here are out of
// reach of the page's later changes to JSON, to chrome.webview or to Map; the ids of a document
// start with a prefix of its own, so an answer that arrives after a navigation settles nothing.
constexpr std::string_view script_template = R"js((() => {
  'use strict';
  if (window !== window.top || location.origin !== '@ORIGIN@') return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const { parse, stringify } = JSON;
  const token = '@TOKEN@';
  const prefix = Math.random().toString(36).slice(2) + ':';
  const pending = Object.create(null);
  let next = 0;
  webview.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    let reply;
    try { reply = parse(event.data); } catch { return; }
    const settle = reply && pending[reply.id];
    if (!settle) return;
    delete pending[reply.id];
    settle(reply.answer);
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = prefix + next++;
    const call = { token, id, command: String(command) };
    if (args !== undefined) call.arguments = args;
    pending[id] = (answer) => (answer.ok ? resolve(answer.value) : reject(answer.error));
    post(stringify(call));
  });
  Object.defineProperty(window, '@GLOBAL@', { value: Object.freeze({ invoke }) });
})();
)js";

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(script_template);
  const auto substitute = [&](std::string_view name, std::string_view value) {
    script.replace(script.find(name), name.size(), value);
  };
  substitute("@ORIGIN@", app_origin);
  substitute("@TOKEN@", token);
  substitute("@GLOBAL@", bridge_global);
  return script;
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
