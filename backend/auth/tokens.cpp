/*
 * Implements the JWT and encoding helpers on libsodium and OpenSSL. sign_token writes the fixed
 * HS256 header and the claims in base64url and appends the HMAC of those two parts. verify_token
 * redoes that HMAC over the same text and compares it before reading the claims. Random secrets
 * and ids come from libsodium's generator, and decoding rejects any text that is not consumed
 * whole.
 */
#include "backend/auth/tokens.h"

#include "backend/http/json_body.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <vector>

namespace kivora::backend {
namespace {

std::optional<std::string> decode_variant(std::string_view text, int variant) {
  // Decoded output is never longer than its input, so the input length is a large enough buffer.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // A character outside the alphabet stops decoding early; requiring end to reach the input's end
  // turns that into a failure.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  // sodium_base64_encoded_len counts the NUL: one input byte gives 3, two characters plus the NUL.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  return decode_variant(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> base64_decode(std::string_view text) {
  return decode_variant(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return base64url_encode(raw);
}

std::string random_uuid() {
  std::array<unsigned char, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  // Sets the version nibble to 4 and the variant bits to 10: a byte 0xff becomes 0x4f here and
  // 0xbf below.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 32 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  // One extra byte for the NUL that sodium_bin2hex writes, removed below to leave 64 characters.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac;
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length);
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

std::string token_error_text(TokenError error) {
  switch (error) {
    case TokenError::malformed:
      return "invalid JWT: unable to parse or verify signature, token is malformed";
    case TokenError::unsupported_algorithm:
      return "invalid JWT: signing method is not supported";
    case TokenError::bad_signature:
      return "invalid JWT: unable to parse or verify signature, signature is invalid";
    case TokenError::expired:
      return "JWT expired";
  }
  return "invalid JWT";
}

std::string sign_token(const nlohmann::json& claims, std::string_view secret) {
  const std::string signing_input =
      base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

Result<nlohmann::json, TokenError> verify_token(std::string_view token, std::string_view secret,
                                                std::int64_t now) {
  const std::size_t first = token.find('.');
  // Exactly two dots are required: a.b has one too few and a.b.c.d one too many, and both are
  // malformed.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return fail(TokenError::malformed);
  }
  const auto header_text = base64url_decode(token.substr(0, first));
  const auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  const auto signature = base64url_decode(token.substr(second + 1));
  if (!header_text || !payload_text || !signature) return fail(TokenError::malformed);

  const auto parsed_header = parse_json(*header_text);
  if (!parsed_header || !parsed_header->is_object()) return fail(TokenError::malformed);
  const nlohmann::json& header = *parsed_header;
  // Only the one algorithm the service signs with: "none" and others are refused outright.
  const auto alg = header.find("alg");
  // alg is checked before the signature, so a token claiming another algorithm is refused without
  // its MAC being computed.
  if (alg == header.end() || *alg != "HS256") return fail(TokenError::unsupported_algorithm);

  // The MAC covers the header and payload exactly as sent, up to the second dot, not a re-encoding
  // of them.
  const std::string expected = hmac_sha256(secret, token.substr(0, second));
  // Lengths are compared first, then bytes in constant time, so the comparison's duration does not
  // depend on where bytes differ.
  if (signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return fail(TokenError::bad_signature);
  }
  auto parsed_claims = parse_json(*payload_text);
  if (!parsed_claims || !parsed_claims->is_object()) return fail(TokenError::malformed);
  nlohmann::json claims = std::move(*parsed_claims);
  // Claims are parsed only after the signature checks out; a token without exp never expires here.
  if (const auto exp = claims.find("exp"); exp != claims.end()) {
    if (!exp->is_number()) return fail(TokenError::malformed);
    // An exp equal to now already counts as expired: exp 1000 at now 1000 fails.
    if (exp->get<double>() <= static_cast<double>(now)) return fail(TokenError::expired);
  }
  return claims;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kivora::backend
