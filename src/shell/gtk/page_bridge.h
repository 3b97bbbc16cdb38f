#pragma once
// The page bridge: a script at document start defines kivoraBridge.invoke and kivoraBridge.on in
// the application's pages (top frame, application origin); their messages reach the command
// queue and the event channel through a WebKit script message handler with reply, and carry the
// run's token, which only that script knows.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "common/result.h"
#include "shell/application.h"
#include "shell/command_queue.h"
#include "shell/event_channel.h"

namespace kivora::shell::gtk {

class PageBridge {
 public:
  // Installs the bridge into `manager`, which must outlive it.
  static Result<std::unique_ptr<PageBridge>> install(WebKitUserContentManager* manager,
                                                     PageCommands commands);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

 private:
  PageBridge(WebKitUserContentManager* manager, std::string token, PageCommands commands);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  WebKitUserContentManager* manager_;
  std::string token_;
  // Shared with the events the queue posts to the main thread, which may outlive the bridge.
  std::shared_ptr<EventChannel> events_ = std::make_shared<EventChannel>();
  CommandQueue queue_;
  gulong handler_id_ = 0;
};

}  // namespace kivora::shell::gtk
