#pragma once
// One request and its answer, as the route handlers of the service see them.

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/http/url.h"
#include "common/result.h"

namespace kivora::backend {

enum class BodyError { too_large, interrupted };

struct PartHeader {
  std::string name;
  std::string filename;
  std::string content_type;
};

class Exchange {
 public:
  Exchange(const httplib::Request& request, httplib::Response& response,
           const httplib::ContentReader* reader, const std::string& trusted_proxy = "");

  const std::string& method() const { return request_.method; }
  // The path as sent, still percent-encoded.
  std::string_view path() const { return target_.path; }
  const std::vector<QueryParam>& query() const { return target_.query; }
  std::optional<std::string> query_value(std::string_view key) const;
  // Header names are matched without regard to case; "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  std::optional<std::uint64_t> content_length() const;

  // The whole body, refused past `limit` bytes.
  Result<std::string, BodyError> read_body(std::size_t limit);
  // Hands the body to `sink` piece by piece; a sink that answers false stops the transfer.
  Status stream_body(const std::function<bool(std::string_view)>& sink);
  // Hands each part of a multipart/form-data body to `on_part`, then its bytes to `on_data`.
  Status stream_multipart(const std::function<bool(const PartHeader&)>& on_part,
                          const std::function<bool(std::string_view)>& on_data);
  bool is_multipart() const;
  // The Range field of the request, if any (kept from the HTTP library, which would answer it
  // on its own terms).
  std::optional<std::string> range() const;
  // The client's socket, watched while a long statement runs; -1 outside a served request.
  int client_socket() const;
  const std::string& remote_address() const { return request_.remote_addr; }
  // Who the request comes from: the peer, or the address the trusted proxy reports.
  const std::string& client_address() const { return client_address_; }

  void reply(int status, std::string body, const std::string& content_type);
  void reply_json(int status, const nlohmann::json& body);
  void reply_empty(int status);
  void set_header(const std::string& name, const std::string& value);
  void close_connection();
  // Streams `length` bytes produced by `provider(offset, length, sink)` as the body.
  void reply_stream(int status, std::uint64_t length, const std::string& content_type,
                    httplib::ContentProvider provider);

  // Called once the handler has run: reads what is left of a small body so the connection can
  // serve the next request, or closes the connection after a large one.
  void finish();

 private:
  const httplib::Request& request_;
  httplib::Response& response_;
  const httplib::ContentReader* reader_;
  Target target_;
  std::string client_address_;
  bool body_taken_ = false;
};

// The client of a request from `peer`: the peer itself, unless it is `trusted_proxy`; then the
// last address of `forwarded_for` (X-Forwarded-For), the one that proxy added. The earlier ones
// were sent by the client and prove nothing.
std::string forwarded_client(const std::string& peer, std::string_view forwarded_for,
                             const std::string& trusted_proxy);

}  // namespace kivora::backend
