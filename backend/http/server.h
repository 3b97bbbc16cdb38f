#pragma once
// The service's HTTP listener: every request, whatever its method and path, reaches one
// dispatcher; answers carry the cross-origin headers that the browser clients need.

#include <functional>
#include <memory>
#include <string>

#include "backend/http/exchange.h"
#include "common/result.h"
#include "net/http_server.h"

namespace kivora::backend {

using Dispatcher = std::function<void(Exchange&)>;

class HttpServer {
 public:
  HttpServer(Dispatcher dispatcher, const net::ServerLimits& limits);

  // Binds 127.0.0.1:`port` (0 picks a free port) and answers the bound port.
  Result<int> bind(int port);
  // Serves until stop() is called.
  void run();
  void stop();

 private:
  net::HttpServer server_;
  Dispatcher dispatcher_;
};

}  // namespace kivora::backend
