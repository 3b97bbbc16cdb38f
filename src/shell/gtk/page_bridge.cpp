#include "shell/gtk/page_bridge.h"

#include <functional>
#include <string>

#include "shell/bridge_protocol.h"
#include "shell/gtk/asset_scheme.h"

namespace kivora::shell::gtk {
namespace {

constexpr char channel[] = "kivora";

// The transport of the shared bridge script: a script message handler whose reply resolves the
// promise. The @…@ names are replaced by fixed identifiers and the run's token (hex digits only).
// The page's own later changes to JSON or to window.webkit cannot reach the copies taken here.
constexpr std::string_view transport_script = R"js(
  const channel = window.webkit.messageHandlers['@CHANNEL@'];
  const post = channel.postMessage.bind(channel);
  const { parse, stringify } = JSON;
  const token = '@TOKEN@';
  const global = '@GLOBAL@';
  const send = async (message) => parse(await post(stringify(message)));
)js";

std::string script_for(std::string_view token) {
  std::string transport(transport_script);
  auto substitute = [&](std::string_view name, std::string_view value) {
    transport.replace(transport.find(name), name.size(), value);
  };
  substitute("@CHANNEL@", channel);
  substitute("@TOKEN@", token);
  substitute("@GLOBAL@", bridge_global);
  return "(() => {\n  'use strict';" + transport + std::string(bridge_api_script()) + "})();\n";
}

void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& message) {
  JSCValue* value = jsc_value_new_string(context, message.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// A reply kept for later: the WebKit objects stay alive until it is answered or dropped.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    g_object_unref(context_);
    webkit_script_message_reply_unref(reply_);
  }
  void send(const std::string& message) { answer(reply_, context_, message); }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

void post_to_main_thread(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer boxed) -> gboolean {
        (*static_cast<std::function<void()>*>(boxed))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer boxed) { delete static_cast<std::function<void()>*>(boxed); });
}

}  // namespace

Result<std::unique_ptr<PageBridge>> PageBridge::install(WebKitUserContentManager* manager,
                                                        PageCommands commands) {
  std::unique_ptr<BridgeEndpoint> endpoint =
      KIVORA_TRY(BridgeEndpoint::open(std::move(commands), post_to_main_thread));

  // Only the top frame of the application's own origin receives the bridge.
  const std::string origin_pattern = std::string(app_origin) + "/*";
  const char* allowed[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      script_for(endpoint->token()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  return std::unique_ptr<PageBridge>(new PageBridge(manager, std::move(endpoint)));
}

PageBridge::PageBridge(WebKitUserContentManager* manager, std::unique_ptr<BridgeEndpoint> endpoint)
    : manager_(manager), endpoint_(std::move(endpoint)) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, channel,
                                                                         nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + channel;
  handler_id_ = g_signal_connect(manager_, signal.c_str(), G_CALLBACK(on_message), this);
}

PageBridge::~PageBridge() {
  g_signal_handler_disconnect(manager_, handler_id_);
  webkit_user_content_manager_unregister_script_message_handler(manager_, channel);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  auto& bridge = *static_cast<PageBridge*>(self);
  JSCContext* context = jsc_value_get_context(message);
  if (!jsc_value_is_string(message)) {
    answer(reply, context, answer_message(fail("bridge message is not a text")));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(message);
  // Answered now or later, on the main thread: the reply is kept until then.
  auto pending = std::make_shared<PendingReply>(reply, context);
  bridge.endpoint_->receive(text, [pending](const std::string& answer) { pending->send(answer); });
  g_free(text);
  return TRUE;
}

}  // namespace kivora::shell::gtk
