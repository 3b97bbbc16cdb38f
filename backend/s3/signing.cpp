/*
 * Signs S3 requests in the Signature Version 4 form. canonical lays out the method, path, sorted
 * encoded query, lower-cased sorted headers and payload hash. signature hashes that into a string
 * to sign under a day/region/s3 scope and signs it with a key derived from the secret by chained
 * HMACs. sign_headers returns the signed headers plus Authorization, while presign_query carries
 * the same parameters and the signature in a query string.
 */
#include "backend/s3/signing.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "backend/auth/tokens.h"

namespace kivora::backend::s3 {
namespace {

constexpr const char* kAlgorithm = "AWS4-HMAC-SHA256";

// Each byte becomes two lowercase hex digits, high nibble first, so 0xAB gives "ab".
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

std::string lower(std::string text) {
  // The cast keeps std::tolower from receiving a negative char, for which its behaviour is
  // undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Inner runs of spaces count as one.
  std::string out;
  for (char c : text) {
    // Only consecutive spaces merge, so "  a   b " gives "a b", while a tab inside the value
    // stays.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

std::string canonical_query(std::vector<std::pair<std::string, std::string>> query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  for (const auto& [name, value] : query) {
    encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
  }
  // Sorting after encoding orders the pairs by encoded bytes, name then value: ("b","2") and ("a
  // b","1") give "a%20b=1&b=2". An empty query gives an empty string.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

struct Canonical {
  std::string request;
  std::string signed_headers;
};

Canonical canonical(const SignedRequest& request,
                    const std::vector<std::pair<std::string, std::string>>& extra_headers,
                    const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> headers{{"host", request.host}};
  for (const auto& [name, value] : request.headers) headers.emplace_back(lower(name), trimmed(value));
  for (const auto& [name, value] : extra_headers) headers.emplace_back(lower(name), trimmed(value));
  std::sort(headers.begin(), headers.end());
  Canonical out;
  std::string header_lines;
  for (const auto& [name, value] : headers) {
    header_lines += name + ":" + value + "\n";
    if (!out.signed_headers.empty()) out.signed_headers += ';';
    out.signed_headers += name;
  }
  // Each header line already ends in a newline, so the added one leaves a blank line before the
  // signed-header names.
  out.request = request.method + "\n" + request.path + "\n" + canonical_query(query) + "\n" +
                header_lines + "\n" + out.signed_headers + "\n" + request.payload_hash;
  return out;
}

std::string scope(const std::string& date, const Credentials& credentials) {
  // The first eight characters of an amz_date value are the day, so "20130524T000000Z" in
  // us-east-1 gives "20130524/us-east-1/s3/aws4_request".
  return date.substr(0, 8) + "/" + credentials.region + "/s3/aws4_request";
}

std::string signature(const std::string& canonical_request, const std::string& date,
                      const Credentials& credentials) {
  const std::string string_to_sign = std::string(kAlgorithm) + "\n" + date + "\n" +
                                     scope(date, credentials) + "\n" +
                                     sha256_hex(canonical_request);
  // Each HMAC is keyed with the previous result, in the order day, region, service, terminal
  // string, so changing any one input changes the final key.
  std::string key = hmac_sha256("AWS4" + credentials.secret_key, date.substr(0, 8));
  key = hmac_sha256(key, credentials.region);
  key = hmac_sha256(key, "s3");
  key = hmac_sha256(key, "aws4_request");
  return hex(hmac_sha256(key, string_to_sign));
}

}  // namespace

std::string amz_date(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  // gmtime_r gives UTC, matching the trailing Z in the format, and the 16-character result fits
  // the 32-byte buffer.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Every other byte, including each byte of a multi-byte UTF-8 character, becomes uppercase
    // %XX: "a b/c" gives "a%20b%2Fc", or "a%20b/c" with keep_slash.
    const bool unreserved = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> sign_headers(const SignedRequest& request,
                                                              const Credentials& credentials,
                                                              const std::string& date) {
  std::vector<std::pair<std::string, std::string>> added{
      {"x-amz-content-sha256", request.payload_hash}, {"x-amz-date", date}};
  // The two x-amz headers are passed in before canonicalizing so that they are signed.
  // Authorization is appended only afterwards, since it holds the signature.
  const Canonical made = canonical(request, added, request.query);
  added.emplace_back("Authorization", std::string(kAlgorithm) +
                                          " Credential=" + credentials.access_key + "/" +
                                          scope(date, credentials) +
                                          ",SignedHeaders=" + made.signed_headers +
                                          ",Signature=" + signature(made.request, date, credentials));
  return added;
}

std::string presign_query(const SignedRequest& request, const Credentials& credentials,
                          const std::string& date, long expires_seconds) {
  auto query = request.query;
  query.emplace_back("X-Amz-Algorithm", kAlgorithm);
  query.emplace_back("X-Amz-Credential", credentials.access_key + "/" + scope(date, credentials));
  query.emplace_back("X-Amz-Date", date);
  query.emplace_back("X-Amz-Expires", std::to_string(expires_seconds));
  SignedRequest unsigned_payload = request;
  unsigned_payload.payload_hash = "UNSIGNED-PAYLOAD";
  // Signed headers do not depend on the query, so this first pass learns their list, which has to
  // be in the query before the query is signed.
  const Canonical probe = canonical(unsigned_payload, {}, {});
  query.emplace_back("X-Amz-SignedHeaders", probe.signed_headers);
  const Canonical made = canonical(unsigned_payload, {}, query);
  // The signature is added last because it cannot cover itself. The final canonical_query
  // re-encodes and sorts it in by name and turns the credential's slashes into %2F.
  query.emplace_back("X-Amz-Signature", signature(made.request, date, credentials));
  return canonical_query(query);
}

}  // namespace kivora::backend::s3
