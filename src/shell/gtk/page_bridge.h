#pragma once
// The page bridge over WebKit: a script at document start defines kivoraBridge.invoke and
// kivoraBridge.on in the application's pages (top frame, application origin); their messages
// reach the bridge endpoint through a script message handler with reply, whose reply carries the
// answer back.

#include <webkit2/webkit2.h>

#include <memory>

#include "common/result.h"
#include "shell/application.h"
#include "shell/bridge_endpoint.h"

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
  PageBridge(WebKitUserContentManager* manager, std::unique_ptr<BridgeEndpoint> endpoint);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  WebKitUserContentManager* manager_;
  std::unique_ptr<BridgeEndpoint> endpoint_;
  gulong handler_id_ = 0;
};

}  // namespace kivora::shell::gtk
