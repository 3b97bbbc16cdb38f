#pragma once
// The page bridge: a script at document start defines kivoraBridge.invoke in the application's
// pages; its calls reach the command queue through a WebKit script message handler with reply.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "common/result.h"
#include "shell/application.h"
#include "shell/command_queue.h"

namespace kivora::shell::gtk {

class PageBridge {
 public:
  // Installs the bridge into `manager`, which must outlive it.
  static Result<std::unique_ptr<PageBridge>> install(WebKitUserContentManager* manager,
                                                     CommandRunner commands);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

 private:
  PageBridge(WebKitUserContentManager* manager, std::string token, CommandRunner commands);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  WebKitUserContentManager* manager_;
  std::string token_;
  CommandQueue queue_;
  gulong handler_id_ = 0;
};

}  // namespace kivora::shell::gtk
