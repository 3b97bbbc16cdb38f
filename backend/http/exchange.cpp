/*
 * Wraps one request and its answer for the route handlers: the target is split and the client
 * address resolved once at construction, the body can be taken once through read_body, stream_body
 * or stream_multipart, and replies set status, content and headers on the response. body_taken_ is
 * the shared state: each body path sets it, so a second read fails, and finish, called after the
 * handler, uses it to decide whether to drain a leftover body of small known length or to mark the
 * connection for closing. Closing sets both the Connection header and, when a request context is
 * current, its close_after flag.
 */
#include "backend/http/exchange.h"

#include "net/http_server.h"

#include <charconv>

namespace kivora::backend {
namespace {

// Bodies the handler left unread are read and dropped up to this size, so that the connection
// can serve the next request; past it the connection is closed after the answer instead (the
// server still drops what arrives for a moment, so the client gets to read the answer).
constexpr std::uint64_t kDrainLimit = 64u << 10;

}  // namespace

Exchange::Exchange(const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader* reader, const std::string& trusted_proxy)
    : request_(request),
      response_(response),
      reader_(reader),
      target_(split_target(request.target)),
      client_address_(forwarded_client(request.remote_addr,
                                     request.get_header_value("X-Forwarded-For"),
                                     trusted_proxy)) {}

std::string forwarded_client(const std::string& peer, std::string_view forwarded_for,
                             const std::string& trusted_proxy) {
  // Only a peer equal to the configured proxy has its header believed; with no proxy configured
  // every request keeps its socket peer, so a client cannot choose its address by sending the
  // header itself.
  if (trusted_proxy.empty() || peer != trusted_proxy) return peer;
  // The proxy appends its own entry, so only the text after the last comma counts: "x, y " yields
  // "y" once spaces and tabs are trimmed.
  const std::size_t comma = forwarded_for.rfind(',');
  std::string_view last =
      comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  // A proxy that sent none: the requests are all its own.
  return last.empty() ? peer : std::string(last);
}

std::optional<std::string> Exchange::query_value(std::string_view key) const {
  for (const QueryParam& param : target_.query) {
    // Only the first match is returned; later repeats of the key are reachable through query().
    if (param.key == key) return param.value;
  }
  return std::nullopt;
}

std::string Exchange::header(std::string_view name) const {
  return request_.get_header_value(std::string(name));
}

bool Exchange::has_header(std::string_view name) const {
  return request_.has_header(std::string(name));
}

std::optional<std::uint64_t> Exchange::content_length() const {
  // Missing, signed, padded or overflowing values all come back as nullopt, because from_chars
  // must consume the whole text; callers treat that as an unknown length.
  if (!has_header("Content-Length")) return std::nullopt;
  const std::string text = header("Content-Length");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool Exchange::is_multipart() const {
  return request_.is_multipart_form_data();
}

Result<std::string, BodyError> Exchange::read_body(std::size_t limit) {
  std::string body;
  // A declared length over the limit is refused before any byte is read, and the connection is
  // closed so the unread body is never drained.
  if (const auto length = content_length(); length && *length > limit) {
    close_connection();
    return fail(BodyError::too_large);
  }
  bool too_large = false;
  // Undeclared or understated bodies are checked as they arrive: with limit 10, pieces of 6 and 6
  // stop at the second, leaving 6 bytes in body and too_large set.
  const Status streamed = stream_body([&](std::string_view piece) {
    if (body.size() + piece.size() > limit) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  });
  // Checked before the status because a sink answering false makes the reader report an incomplete
  // body, which would otherwise read as an interruption.
  if (too_large) return fail(BodyError::too_large);
  if (!streamed) return fail(BodyError::interrupted);
  return body;
}

Status Exchange::stream_body(const std::function<bool(std::string_view)>& sink) {
  if (body_taken_) return fail("body already read");
  // Tested before body_taken_ is set because stream_multipart sets it and would refuse otherwise;
  // part headers are accepted unread, so sink gets the data of all parts run together.
  if (reader_ != nullptr && is_multipart()) {
    // The library parses multipart bodies itself; a reader that wants bytes gets the parts'.
    return stream_multipart([](const PartHeader&) { return true; }, sink);
  }
  body_taken_ = true;
  // A request without a body succeeds with the sink never called.
  if (reader_ == nullptr) return {};
  const bool complete = (*reader_)(
      [&](const char* data, std::size_t size) { return sink(std::string_view(data, size)); });
  // An incomplete read leaves the stream at an unknown point, so the connection cannot serve
  // another request.
  if (!complete) {
    close_connection();
    return fail("body not received whole");
  }
  return {};
}

Status Exchange::stream_multipart(const std::function<bool(const PartHeader&)>& on_part,
                                  const std::function<bool(std::string_view)>& on_data) {
  if (body_taken_) return fail("body already read");
  body_taken_ = true;
  if (reader_ == nullptr) return fail("no body");
  const bool complete = (*reader_)(
      [&](const httplib::MultipartFormData& part) {
        return on_part(PartHeader{part.name, part.filename, part.content_type});
      },
      [&](const char* data, std::size_t size) { return on_data(std::string_view(data, size)); });
  if (!complete) {
    close_connection();
    return fail("body not received whole");
  }
  return {};
}

void Exchange::reply(int status, std::string body, const std::string& content_type) {
  response_.status = status;
  response_.set_content(std::move(body), content_type.c_str());
}

void Exchange::reply_json(int status, const nlohmann::json& body) {
  reply(status, body.dump(), "application/json; charset=utf-8");
}

void Exchange::reply_empty(int status) {
  response_.status = status;
  response_.body.clear();
}

void Exchange::set_header(const std::string& name, const std::string& value) {
  // Replace rather than add, so a handler can correct a header set earlier.
  response_.headers.erase(name);
  response_.set_header(name, value);
}

void Exchange::close_connection() {
  set_header("Connection", "close");
  // Outside a served request only the header is set.
  if (net::RequestContext* context = net::current_request()) context->close_after = true;
}

std::optional<std::string> Exchange::range() const {
  const net::RequestContext* context = net::current_request();
  // nullopt when no request context is current, so code run outside the server sees no range.
  return context == nullptr ? std::nullopt : context->range;
}

int Exchange::client_socket() const {
  const net::RequestContext* context = net::current_request();
  return context == nullptr ? -1 : context->socket;
}

void Exchange::reply_stream(int status, std::uint64_t length, const std::string& content_type,
                            httplib::ContentProvider provider) {
  response_.status = status;
  response_.set_content_provider(static_cast<std::size_t>(length), content_type.c_str(),
                                 std::move(provider));
}

void Exchange::finish() {
  // Nothing to drain when a body path already took the body or the request had none.
  if (body_taken_ || reader_ == nullptr) return;
  const auto length = content_length();
  // An unknown length or one over kDrainLimit is not read: a 100 KiB unread upload closes the
  // connection, while a 10 KiB one is read and dropped.
  if (!length || *length > kDrainLimit) {
    close_connection();
    return;
  }
  body_taken_ = true;
  auto drop = [](const char*, std::size_t) { return true; };
  // The library parses multipart bodies itself and wants both callbacks for them.
  const bool complete =
      is_multipart() ? (*reader_)([](const httplib::MultipartFormData&) { return true; }, drop)
                     : (*reader_)(drop);
  // A drain cut short leaves bytes on the stream, so the connection is closed as well.
  if (!complete) close_connection();
}

}  // namespace kivora::backend
