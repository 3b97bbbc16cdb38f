#pragma once
// Signed tokens (JWT with HS256), random secrets and token digests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kivora::backend {

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
// Standard alphabet with padding, as tus metadata uses it.
std::optional<std::string> base64_decode(std::string_view text);

// `bytes` random bytes from libsodium, written in base64url.
std::string random_token(std::size_t bytes);
// A random version-4 UUID in its usual text form.
std::string random_uuid();
// Lower-case hex SHA-256 of `text`: how refresh tokens are kept in the database.
std::string sha256_hex(std::string_view text);
// HMAC-SHA256 of `message` under `key`, raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view message);

enum class TokenError { malformed, unsupported_algorithm, bad_signature, expired };

std::string token_error_text(TokenError error);

// header.payload.signature with {"alg":"HS256","typ":"JWT"}.
std::string sign_token(const nlohmann::json& claims, std::string_view secret);

// Checks the form, the algorithm (HS256 only), the signature and, when present, `exp`
// against `now` (seconds since the epoch); answers the claims.
Result<nlohmann::json, TokenError> verify_token(std::string_view token, std::string_view secret,
                                                std::int64_t now);

std::int64_t unix_now();

}  // namespace kivora::backend
