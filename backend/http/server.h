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
  // `trusted_proxy`, when not empty, is the address of the proxy whose X-Forwarded-For names
  // the client.
  HttpServer(Dispatcher dispatcher, const net::ServerLimits& limits,
             std::string trusted_proxy = "");

  // Binds `address`:`port` (0 picks a free port) and answers the bound port.
  Result<int> bind(const std::string& address, int port);
  // Serves until stop() is called.
  void run();
  void stop();

 private:
  net::HttpServer server_;
  Dispatcher dispatcher_;
  std::string trusted_proxy_;
};

}  // namespace kivora::backend
