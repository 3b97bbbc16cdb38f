/*
 * Turns an HTTP exchange into a Caller and applies that Caller to a database transaction. identify
 * checks the apikey header against the publishable key and reads the bearer token. A missing
 * token, or the publishable key sent as one, makes an anonymous visitor. Any other token must
 * verify and carry exp, and either role anon or role authenticated with sub and session_id. For an
 * authenticated caller, Keys::sessions must confirm that the session is still open. act_as sets
 * the role, claims, timeout and client address as transaction-local settings, so it must run
 * inside a begun transaction before the caller's statements.
 */
#include "backend/auth/caller.h"

#include <openssl/crypto.h>

#include "backend/auth/tokens.h"

namespace kivora::backend {
namespace {

// Values of different lengths return early. Equal-length values are compared with CRYPTO_memcmp,
// whose running time does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string bearer(const Exchange& exchange) {
  const std::string value = exchange.header("Authorization");
  // The scheme match ignores case, so "Bearer x" and "bearer x" both give "x". Spaces after the
  // scheme are dropped and trailing ones kept. A header shorter than seven bytes, or one with
  // another scheme, yields an empty token, which identify treats as no token.
  if (value.size() < 7) return {};
  std::string scheme = value.substr(0, 7);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  std::string token = value.substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  return token;
}

}  // namespace

Caller anonymous_caller() {
  return Caller{"anon", {{"role", "anon"}}, "", "", ""};
}

Result<Caller, CallerFailure> identify(const Exchange& exchange, const Keys& keys,
                                       bool api_key_optional) {
  const std::string api_key = exchange.header("apikey");
  if (api_key.empty() && !api_key_optional) {
    return fail(CallerFailure{CallerFailure::missing_api_key, "No API key found in request"});
  }
  if (!api_key.empty() && !same_secret(api_key, keys.publishable_key)) {
    return fail(CallerFailure{CallerFailure::invalid_api_key, "Invalid API key"});
  }
  const std::string token = bearer(exchange);
  // The publishable key sent as a bearer token is treated the same as no token.
  if (token.empty() || same_secret(token, keys.publishable_key)) {
    Caller visitor = anonymous_caller();
    visitor.address = exchange.client_address();
    return visitor;
  }

  auto claims = verify_token(token, keys.jwt_secret, unix_now());
  if (!claims) {
    const auto kind = claims.error() == TokenError::expired ? CallerFailure::expired_token
                                                            : CallerFailure::invalid_token;
    return fail(CallerFailure{kind, token_error_text(claims.error())});
  }
  const nlohmann::json& c = *claims;
  if (!c.contains("exp")) {
    return fail(CallerFailure{CallerFailure::invalid_token, "invalid JWT: missing exp claim"});
  }
  const auto role = c.find("role");
  // An anonymous token is accepted with its claims as they stand, with no user or session.
  if (role != c.end() && *role == "anon") {
    return Caller{"anon", c, "", "", exchange.client_address()};
  }
  const auto sub = c.find("sub");
  if (role == c.end() || *role != "authenticated" || sub == c.end() || !sub->is_string() ||
      sub->get<std::string>().empty()) {
    return fail(CallerFailure{CallerFailure::invalid_token, "invalid JWT: claims not accepted"});
  }
  // Every token this service signs names its session: one without could never be ended.
  const auto session = c.find("session_id");
  if (session == c.end() || !session->is_string() || session->get<std::string>().empty()) {
    return fail(
        CallerFailure{CallerFailure::invalid_token, "invalid JWT: missing session_id claim"});
  }
  Caller caller{"authenticated", c, sub->get<std::string>(), session->get<std::string>(),
                exchange.client_address()};
  // Without a Sessions object the open-session check is skipped.
  if (keys.sessions != nullptr) {
    auto open = keys.sessions->open(caller.session_id, caller.user_id);
    if (!open) {
      return fail(CallerFailure{CallerFailure::unchecked,
                                "cannot check the session: " + open.error().message});
    }
    if (!*open) {
      return fail(CallerFailure{CallerFailure::ended_session,
                                "Session from session_id claim in JWT does not exist"});
    }
  }
  return caller;
}

Result<void, DbError> act_as(Transaction& transaction, const Caller& caller) {
  // A visitor's statement gets 3 s, an account's 8 s, as on the hosted service.
  const std::string timeout = caller.role == "anon" ? "3s" : "8s";
  const nlohmann::json headers = caller.address.empty()
                                    ? nlohmann::json::object()
                                    : nlohmann::json{{"x-forwarded-for", caller.address}};
  // The last argument of set_config is true, so each setting lasts only until this transaction
  // ends.
  auto set = transaction.exec(
      "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
      "set_config('statement_timeout', $3, true), set_config('request.headers', $4, true)",
      {caller.role, caller.claims.dump(), timeout, headers.dump()});
  if (!set) return fail(set.error());
  return {};
}

}  // namespace kivora::backend
