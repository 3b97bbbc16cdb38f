// kivora-web: serves the packed page over HTTP on loopback, with the same path resolution, content
// types and completed content policy as the desktop window, for browsers and web hosts.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "assets/policy.h"
#include "assets/resolve.h"
#include "assets/serve.h"
#include "assets/table.h"
#include "net/http_server.h"

namespace {

constexpr std::string_view usage =
    "Usage: kivora-web [--port N]\n"
    "Serves the Kivora page on http://127.0.0.1:N/ (default 8100; 0 picks a free port) until\n"
    "interrupted. The first line on standard output is the address being served.\n";

void serve_asset(const kivora::assets::Policy& policy, const httplib::Request& request,
                 httplib::Response& response) {
  // Types are the server's, never guessed; followed links tell no site where they came from.
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  // The raw target: the path is resolved while still percent-encoded.
  const std::string_view path = kivora::assets::path_of_target(request.target);
  kivora::Result<kivora::assets::Response> served =
      kivora::assets::serve(kivora::assets::bundled_table(), path, policy);
  if (!served) {
    response.status = 500;
    response.set_content(served.error(), "text/plain");
    return;
  }
  if (served->content_policy) {
    response.set_header("Content-Security-Policy", *served->content_policy);
  }
  response.set_content(std::move(served->body), std::string(served->content_type));
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8100;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << usage;
      return 0;
    }
    if (argument == "--port" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
        std::cerr << "kivora-web: invalid port " << value << "\n";
        return 2;
      }
    } else {
      std::cerr << "kivora-web: unknown option " << argument << "\n" << usage;
      return 2;
    }
  }

  // SIGINT and SIGTERM are taken by a thread of their own, which stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const kivora::assets::Policy policy = kivora::assets::application_policy();
  // Heads are read whole before a worker takes a connection; no route takes a body.
  kivora::net::ServerLimits limits;
  limits.max_body_bytes = 0;
  kivora::net::HttpServer server(limits);
  server.Get(".*", [&policy](const httplib::Request& request, httplib::Response& response) {
    serve_asset(policy, request, response);
  });

  const kivora::Result<int> bound = server.bind_loopback(port);
  if (!bound) {
    std::cerr << "kivora-web: " << bound.error() << "\n";
    return 1;
  }
  std::cout << "http://127.0.0.1:" << *bound << "/" << std::endl;

  std::thread stopper([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
  });
  server.run();
  stopper.join();
  return 0;
}
