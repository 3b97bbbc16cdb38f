/*
 * Encodes and decodes the bridge's JSON messages and supplies the page-side script. The script
 * sends calls and listen requests that carry the token. read_page_message checks the token and
 * sorts each message into a call or a listen request. The answer builders produce the texts that
 * the script's send resolves with.
 */
#include "shell/bridge_protocol.h"

#include <cstdio>

#include "platform/random.h"

namespace kivora::shell {
namespace {

// An indent of -1 gives one-line text, and ensure_ascii false keeps non-ASCII characters as UTF-8
// instead of escaping them.
std::string to_json_text(const nlohmann::ordered_json& value) {
  // Invalid UTF-8 (for instance in a file name) becomes U+FFFD instead of failing the answer.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// listen re-sends a listen request after each batch while any listener remains, and stops on any
// answer that is not ok. Each name's callbacks are copied before dispatch, so unsubscribing during
// a callback leaves that batch's list as it was. A throwing callback is rethrown from a timer so
// the others still run.
std::string_view bridge_api_script() {
  return R"js(
  // Messages carry the token, so they have no prototype: JSON.stringify and assignments then
  // consult nothing a page script can define (toJSON, setters on Object.prototype). The functions
  // used are the ones this script saw when it ran, before any page script.
  const text = String;
  const { defineProperty, freeze } = Object;
  const invoke = async (command, args) => {
    const call = { __proto__: null, token, command: text(command) };
    if (args !== undefined) call.arguments = args;
    const answer = await send(call);
    if (answer.ok) return answer.value;
    throw answer.error;
  };

  // Events come as answers to one request kept waiting on the native side while anyone listens.
  const listeners = new Map();
  let listening = false;
  const listen = async () => {
    listening = true;
    try {
      while (listeners.size > 0) {
        const answer = await send({ __proto__: null, token, listen: true });
        if (!answer.ok) break;
        for (const { name, detail } of answer.value) {
          for (const callback of [...(listeners.get(name) ?? [])]) {
            try {
              callback(detail);
            } catch (error) {
              setTimeout(() => { throw error; });
            }
          }
        }
      }
    } finally {
      listening = false;
    }
  };
  const on = (event, callback) => {
    if (typeof callback !== 'function') throw new TypeError('kivoraBridge.on needs a function');
    const name = text(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    if (!listening) listen();
    return () => {
      const callbacks = listeners.get(name);
      if (callbacks?.delete(callback) && callbacks.size === 0) listeners.delete(name);
    };
  };

  defineProperty(window, global, { value: freeze({ invoke, on }) });
)js";
}

// 16 random bytes become 32 lowercase hex characters; byte 0x0a, for instance, gives "0a".
Result<std::string> new_bridge_token() {
  unsigned char bytes[16];
  if (!platform::fill_random(bytes)) return fail("the random generator gave no bridge token");
  std::string token;
  for (unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

Result<PageMessage> read_page_message(std::string_view message, std::string_view token) {
  // Parsing with exceptions off yields a discarded value on bad JSON, which is not an object and
  // is refused here.
  const nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object()) return fail("bridge message is not a JSON object");
  const auto sent_token = call.find("token");
  // A token that is missing, not a string or different from the run's token refuses the message,
  // whatever else it holds.
  if (sent_token == call.end() || !sent_token->is_string() ||
      sent_token->get_ref<const std::string&>() != token) {
    return fail("bridge call refused: it does not come from the application's page");
  }
  const auto listen = call.find("listen");
  // listen must be the JSON value true, and a message carrying both listen and command is read as
  // a call.
  if (listen != call.end() && *listen == true && !call.contains("command")) {
    return PageMessage(ListenRequest{});
  }
  const auto command = call.find("command");
  if (command == call.end() || !command->is_string()) return fail("bridge call without a command");

  PageCall page_call{command->get<std::string>(), std::nullopt};
  const auto arguments = call.find("arguments");
  // An explicit null counts as no arguments, so the command receives a null pointer just as when
  // the member is absent.
  if (arguments != call.end() && !arguments->is_null()) page_call.arguments = *arguments;
  return PageMessage(std::move(page_call));
}

Result<PageCall> read_page_call(std::string_view message, std::string_view token) {
  PageMessage read = KIVORA_TRY(read_page_message(message, token));
  // A listen request is refused here with the same text as a message that has no command.
  if (PageCall* call = std::get_if<PageCall>(&read)) return std::move(*call);
  return fail("bridge call without a command");
}

std::string answer_message(const Result<nlohmann::ordered_json>& answer) {
  if (answer) return to_json_text({{"ok", true}, {"value", *answer}});
  return to_json_text({{"ok", false}, {"error", answer.error()}});
}

}  // namespace kivora::shell

namespace kivora::shell {

nlohmann::ordered_json event_entry(std::string_view name, const nlohmann::ordered_json& detail) {
  return {{"name", name}, {"detail", detail}};
}

// An empty deque would give an ok answer with an empty array; EventChannel::flush never sends one.
std::string events_message(const std::deque<nlohmann::ordered_json>& events) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const nlohmann::ordered_json& event : events) list.push_back(event);
  return answer_message(list);
}

// The older listen loop in the script receives this failed answer and stops.
std::string superseded_message() {
  return answer_message(fail("superseded by a newer listener"));
}

}  // namespace kivora::shell
