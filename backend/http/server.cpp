/*
 * Builds the listener on net::HttpServer: each body-carrying method and GET use a catch-all
 * pattern and funnel into one handler that wraps the request in an Exchange, runs the dispatcher,
 * turns a thrown std::exception into a JSON 500, then drains or closes through finish and adds the
 * cross-origin headers. OPTIONS is answered here without the dispatcher, as a preflight listing
 * methods and headers and the resumable-upload capabilities. The library's exception handler
 * covers whatever escapes the handler's own try.
 */
#include "backend/http/server.h"

#include <exception>
#include <iostream>

namespace kivora::backend {
namespace {

// Every header the client libraries send, and every header they read from an answer.
constexpr const char* kAllowedMethods = "GET, POST, PATCH, PUT, DELETE, HEAD, OPTIONS";
// Preflight answers list these, and browsers refuse to send a request carrying a header not
// listed.
constexpr const char* kAllowedHeaders =
    "apikey, authorization, content-type, x-client-info, x-supabase-api-version, "
    "accept-profile, content-profile, prefer, x-upsert, cache-control, x-retry-count, "
    "tus-resumable, upload-length, upload-metadata, upload-offset, upload-defer-length, range, "
    "range-unit, if-range";
// Browsers hide answer headers not listed here from scripts, so range and upload offsets would be
// unreadable without them.
constexpr const char* kExposedHeaders =
    "Content-Range, Accept-Ranges, Location, Upload-Offset, Upload-Length, Tus-Resumable, "
    "X-Supabase-Api-Version, Retry-After";

void add_cors(httplib::Response& response) {
  response.set_header("Access-Control-Allow-Origin", "*");
  response.set_header("Access-Control-Expose-Headers", kExposedHeaders);
}

}  // namespace

HttpServer::HttpServer(Dispatcher dispatcher, const net::ServerLimits& limits,
                       std::string trusted_proxy)
    : server_(limits), dispatcher_(std::move(dispatcher)), trusted_proxy_(std::move(trusted_proxy)) {
  // The handler captures this, so the HttpServer must stay at its address while it serves.
  auto handle = [this](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader* reader) {
    Exchange exchange(request, response, reader, trusted_proxy_);
    try {
      dispatcher_(exchange);
    } catch (const std::exception& error) {
      std::cerr << "kivora-backend: " << request.method << ' ' << request.path << ": "
                << error.what() << '\n';
      exchange.reply_json(500, {{"code", "unexpected_failure"},
                                {"message", "Internal server error"},
                                {"msg", "Internal server error"}});
    }
    // finish runs after an error reply too, so an unread body is still drained or the connection
    // closed.
    exchange.finish();
    // Added after the dispatcher has run, so every dispatched answer, the 500 included, carries
    // these headers.
    add_cors(response);
  };
  // GET gets no reader, so its Exchange has no body and finish returns at once.
  auto plain = [handle](const httplib::Request& request, httplib::Response& response) {
    handle(request, response, nullptr);
  };
  // Body methods take the content reader, leaving the reading to the handler instead of having the
  // library buffer the body.
  auto with_body = [handle](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) {
    handle(request, response, &reader);
  };
  // Decoded paths may hold line breaks, which '.' would not match.
  const std::string any = "/[\\s\\S]*";
  server_.Get(any, plain);
  server_.Post(any, with_body);
  server_.Put(any, with_body);
  server_.Patch(any, with_body);
  server_.Delete(any, with_body);
  server_.Options(any, [](const httplib::Request&, httplib::Response& response) {
    response.status = 204;
    response.set_header("Access-Control-Allow-Methods", kAllowedMethods);
    response.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
    // Browsers may reuse this preflight for 86400 seconds, one day.
    response.set_header("Access-Control-Max-Age", "86400");
    response.set_header("Tus-Resumable", "1.0.0");
    response.set_header("Tus-Version", "1.0.0");
    response.set_header("Tus-Extension", "creation,creation-with-upload");
    add_cors(response);
  });
  // Catches what the try above lets through, such as throws not derived from std::exception;
  // finish is skipped then and only this fixed body is sent.
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content(R"({"message":"Internal server error"})", "application/json");
        add_cors(response);
      });
}

Result<int> HttpServer::bind(const std::string& address, int port) {
  return server_.bind_address(address, port);
}

void HttpServer::run() {
  server_.run();
}

void HttpServer::stop() {
  server_.stop();
}

}  // namespace kivora::backend
