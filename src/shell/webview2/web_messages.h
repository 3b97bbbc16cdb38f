#pragma once
// The bridge over WebView2's web messages. Messages are one-way texts, so each message (a call or
// a request for events) carries an id that its answer repeats; the rest is the message of the
// shared bridge protocol (shell/bridge_protocol.h), token included.

#include <string>
#include <string_view>

#include "common/result.h"

namespace kivora::shell::webview2 {

// The script run at the creation of every document: in the top frame of the application origin
// only, it defines kivoraBridge.invoke and kivoraBridge.on with the run's token (hex digits only).
std::string bridge_script(std::string_view token);

// The id of a message: its member "id", a string of at most 64 characters.
Result<std::string> call_id(std::string_view message);

// The message that settles the message `id` with `answer` (an answer of the protocol).
std::string reply_message(std::string_view id, std::string_view answer);

}  // namespace kivora::shell::webview2
