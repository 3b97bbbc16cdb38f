#pragma once
// AWS Signature Version 4 for S3 requests: the Authorization header of a request, and presigned
// addresses that carry the signature in their query.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora::backend::s3 {

struct Credentials {
  std::string access_key;
  std::string secret_key;
  std::string region = "us-east-1";
};

// The SHA-256 of an empty payload, and the marker of a payload left out of the signature.
inline constexpr const char* kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct SignedRequest {
  std::string method;
  std::string host;  // as sent in Host: name, and ":port" when not the scheme's default
  std::string path;  // already percent-encoded as it goes on the wire
  std::vector<std::pair<std::string, std::string>> query;  // decoded names and values
  std::vector<std::pair<std::string, std::string>> headers;  // besides host and x-amz-*
  std::string payload_hash = kEmptyPayloadHash;
};

// "20130524T000000Z" for a point in time.
std::string amz_date(std::chrono::system_clock::time_point when);

// S3's encoding of a path or query element: unreserved characters as they are, the rest %XX;
// '/' kept in object keys when `keep_slash`.
std::string uri_encode(std::string_view text, bool keep_slash);

// The headers to add to `request` (x-amz-date, x-amz-content-sha256, Authorization).
std::vector<std::pair<std::string, std::string>> sign_headers(const SignedRequest& request,
                                                              const Credentials& credentials,
                                                              const std::string& date);

// The query string (without '?') of a presigned address for `request`, valid `expires_seconds`.
std::string presign_query(const SignedRequest& request, const Credentials& credentials,
                          const std::string& date, long expires_seconds);

}  // namespace kivora::backend::s3
