#include "shell/bridge_protocol.h"

#include <cstdio>

#include "platform/random.h"

namespace kivora::shell {
namespace {

std::string to_json_text(const nlohmann::ordered_json& value) {
  // Invalid UTF-8 (for instance in a file name) becomes U+FFFD instead of failing the answer.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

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

Result<PageCall> read_page_call(std::string_view message, std::string_view token) {
  const nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object()) return fail("bridge message is not a JSON object");
  const auto sent_token = call.find("token");
  if (sent_token == call.end() || !sent_token->is_string() ||
      sent_token->get_ref<const std::string&>() != token) {
    return fail("bridge call refused: it does not come from the application's page");
  }
  const auto command = call.find("command");
  if (command == call.end() || !command->is_string()) return fail("bridge call without a command");

  PageCall page_call{command->get<std::string>(), std::nullopt};
  const auto arguments = call.find("arguments");
  if (arguments != call.end() && !arguments->is_null()) page_call.arguments = *arguments;
  return page_call;
}

std::string answer_message(const Result<nlohmann::ordered_json>& answer) {
  if (answer) return to_json_text({{"ok", true}, {"value", *answer}});
  return to_json_text({{"ok", false}, {"error", answer.error()}});
}

}  // namespace kivora::shell
