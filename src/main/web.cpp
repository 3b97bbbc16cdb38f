// kivora-web: serves the packed page over HTTP on loopback, with the same path resolution, content
// types and completed content policy as the desktop window, for browsers and web hosts; files go
// out as packed (Brotli) or decompressed, with validators and cache lifetimes (assets/web_serve.h).

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "assets/policy.h"
#include "assets/resolve.h"
#include "assets/table.h"
#include "assets/web_serve.h"
#include "net/http_server.h"

namespace {

constexpr std::string_view usage =
    "Usage: kivora-web [--port N]\n"
    "Serves the Kivora page on http://127.0.0.1:N/ (default 8100; 0 picks a free port) until\n"
    "interrupted. The first line on standard output is the address being served.\n";

// Sends the answer as it is: the library compresses bodies set as text itself, which would
// compress packed bytes again, so every body goes out through a provider of known length.
void send(kivora::assets::WebAnswer answer, httplib::Response& response) {
  response.status = answer.status;
  for (auto& [name, value] : answer.headers) response.set_header(name, value);
  if (answer.status == 304) return;
  const std::string content_type(answer.content_type);
  const std::size_t length = answer.bytes().size();
  if (length == 0) {
    response.set_content("", content_type);
    return;
  }
  auto held = std::make_shared<kivora::assets::WebAnswer>(std::move(answer));
  response.set_content_provider(
      length, content_type,
      [held](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
        const std::string_view bytes = held->bytes();
        return sink.write(bytes.data() + offset, std::min(size, bytes.size() - offset));
      });
}

void serve_asset(const kivora::assets::WebAssets& assets, const httplib::Request& request,
                 httplib::Response& response) {
  // Types are the server's, never guessed; followed links tell no site where they came from.
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  const std::string accept_encoding = request.get_header_value("Accept-Encoding");
  const std::string if_none_match = request.get_header_value("If-None-Match");
  // The raw target: the path is resolved while still percent-encoded.
  kivora::Result<kivora::assets::WebAnswer> answer = assets.answer(
      {.path = kivora::assets::path_of_target(request.target),
       .accept_encoding = accept_encoding,
       .if_none_match = if_none_match});
  if (!answer) {
    response.status = 500;
    response.set_content(answer.error(), "text/plain");
    return;
  }
  send(std::move(*answer), response);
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

  kivora::Result<kivora::assets::WebAssets> assets = kivora::assets::WebAssets::load(
      kivora::assets::bundled_table(), kivora::assets::application_policy());
  if (!assets) {
    std::cerr << "kivora-web: " << assets.error() << "\n";
    return 1;
  }
  // Heads are read whole before a worker takes a connection; no route takes a body.
  kivora::net::ServerLimits limits;
  limits.max_body_bytes = 0;
  kivora::net::HttpServer server(limits);
  server.Get(".*", [&assets](const httplib::Request& request, httplib::Response& response) {
    serve_asset(*assets, request, response);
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
