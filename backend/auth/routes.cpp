/*
 * Serves the auth endpoints. handle answers the health check, then requires a recognised caller
 * before dispatching on path and method to one handler each. Handlers read bodies through
 * read_object, which sends its own refusal and yields nothing on failure. Errors go to reply_error
 * as JSON carrying the code twice, under code and error_code, with msg. Sign-ups, password
 * sign-ins, recovery mails and recovery codes are charged against rate limits before any account
 * work, and the user, update and sign-out routes also require the authenticated role.
 */
#include "backend/auth/routes.h"

#include "backend/http/json_body.h"

namespace kivora::backend {
namespace {

// One MiB, 1,048,576 bytes; a larger body is answered 413.
constexpr std::size_t kBodyLimit = 1u << 20;
// Account data is a handful of short fields.
constexpr std::size_t kMetadataBytes = 4096;
constexpr int kMetadataDepth = 8;

void reply_error(Exchange& exchange, const AuthError& error) {
  // Starts from the error's extra fields, so code and msg below overwrite any keys of the same
  // names.
  nlohmann::json body = error.extra;
  body["code"] = error.code;
  body["error_code"] = error.code;
  body["msg"] = error.msg;
  exchange.reply_json(error.status, body);
}

AuthError caller_error(const CallerFailure& failure) {
  switch (failure.kind) {
    case CallerFailure::missing_api_key:
    case CallerFailure::invalid_api_key:
      return AuthError{401, "no_authorization", failure.message};
    case CallerFailure::expired_token:
    case CallerFailure::invalid_token:
      return AuthError{401, "bad_jwt", failure.message};
    case CallerFailure::ended_session:
      return AuthError{403, "session_not_found", failure.message};
    case CallerFailure::unchecked:
      return AuthError{500, "unexpected_failure", failure.message};
  }
  // Reached only for a kind value outside the listed cases.
  return AuthError{401, "bad_jwt", failure.message};
}

// The JSON object of the body, or the answer already sent.
std::optional<nlohmann::json> read_object(Exchange& exchange) {
  auto body = exchange.read_body(kBodyLimit);
  if (!body) {
    reply_error(exchange, body.error() == BodyError::too_large
                              ? AuthError{413, "request_too_large", "Request body too large"}
                              : AuthError{400, "bad_json", "Request body not received whole"});
    return std::nullopt;
  }
  auto parsed = parse_json(*body);
  // Depth is told apart so the caller learns that nesting, not syntax, was the problem.
  if (!parsed && parsed.error() == JsonError::too_deep) {
    reply_error(exchange, AuthError{400, "bad_json", "Request body nested too deeply"});
    return std::nullopt;
  }
  // Valid JSON that is not an object, such as [1] or "x", gets the same answer as unparsable text.
  if (!parsed || !parsed->is_object()) {
    reply_error(exchange,
                AuthError{400, "bad_json", "Could not parse request body as JSON object"});
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::string text_field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  // Missing keys and non-string values both read as the empty string, so {"email": 5} is treated
  // like no email at all.
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Account data (sign-up, update): a JSON object, small and shallow.
std::optional<AuthError> metadata_refusal(const nlohmann::json& data) {
  if (!data.is_object()) return AuthError{400, "validation_failed", "data must be a JSON object"};
  // Size is measured on the compact serialization, so whitespace in the request does not count
  // against the 4096 bytes.
  if (json_depth(data) > kMetadataDepth || data.dump().size() > kMetadataBytes) {
    return AuthError{400, "validation_failed",
                     "data must be at most " + std::to_string(kMetadataBytes) + " bytes and " +
                         std::to_string(kMetadataDepth) + " levels deep"};
  }
  return std::nullopt;
}

}  // namespace

void AuthRoutes::handle(Exchange& exchange, std::string_view path) {
  exchange.set_header("X-Supabase-Api-Version", "2024-01-01");
  const std::string& method = exchange.method();
  // Health answers before the caller check, so it needs no key.
  if (path == "/health" && (method == "GET" || method == "HEAD")) {
    exchange.reply_json(200, {{"name", "kivora-backend auth"}, {"description", "ok"}});
    return;
  }
  // Every other route needs a recognised caller; a failure maps to 401, 403 or 500 through
  // caller_error.
  if (auto caller = identify(exchange, keys_, false); !caller) {
    reply_error(exchange, caller_error(caller.error()));
    return;
  }
  if (path == "/signup" && method == "POST") return sign_up(exchange);
  if (path == "/token" && method == "POST") return token(exchange);
  if (path == "/logout" && method == "POST") return sign_out(exchange);
  if (path == "/user" && (method == "GET" || method == "HEAD")) return user(exchange);
  if (path == "/user" && method == "PUT") return update_user(exchange);
  if (path == "/recover" && method == "POST") return recover(exchange);
  if (path == "/verify" && method == "POST") return verify(exchange);
  // Known paths with another method also end here, so they get 404 rather than 405.
  reply_error(exchange, AuthError{404, "not_found", "Not found"});
}

void AuthRoutes::sign_up(Exchange& exchange) {
  // Every attempt counts, whatever its answer: this bounds both account creation and the probing
  // of which addresses have an account.
  auto allowed = limits_.take(sign_ups_, exchange.client_address());
  // An error means the limit could not be checked and is answered 500; a false value means the
  // bucket is empty.
  if (!allowed) {
    return reply_error(exchange, AuthError{500, "unexpected_failure", allowed.error().message});
  }
  // Retry-After is the period's count divided by the capacity, plus one so integer division never
  // yields zero: a count of 3600 over 10 sign-ups gives 361.
  if (!*allowed) {
    // Time for one attempt to come back.
    exchange.set_header("Retry-After",
                        std::to_string(sign_ups_.period.count() / sign_ups_.capacity + 1));
    return reply_error(exchange, AuthError{429, "over_request_rate_limit",
                                           "Too many sign-ups from this address; try again later"});
  }
  // The body is read only after the limit is charged, so even malformed requests use up an
  // attempt.
  const auto body = read_object(exchange);
  if (!body) return;
  nlohmann::json metadata = nlohmann::json::object();
  // An explicit null data is treated like an absent one and leaves the empty object.
  if (const auto data = body->find("data"); data != body->end() && !data->is_null()) {
    if (auto refused = metadata_refusal(*data)) return reply_error(exchange, *refused);
    metadata = *data;
  }
  auto answer =
      accounts_.sign_up(text_field(*body, "email"), text_field(*body, "password"), metadata);
  if (!answer) return reply_error(exchange, answer.error());
  exchange.reply_json(200, *answer);
}

void AuthRoutes::token(Exchange& exchange) {
  // The grant type comes from the query string, not the body; a missing one reads as empty and is
  // refused.
  const std::string grant = exchange.query_value("grant_type").value_or("");
  if (grant != "password" && grant != "refresh_token") {
    return reply_error(exchange, AuthError{400, "validation_failed", "unsupported_grant_type"});
  }
  const auto body = read_object(exchange);
  if (!body) return;
  // Only the password grant is charged against the sign-in limits, after the body is read, so that
  // the account bucket can be keyed by its email.
  if (grant == "password") {
    if (!within_limits(exchange, text_field(*body, "email"))) return;
  }
  auto answer = grant == "password"
                    ? accounts_.sign_in(text_field(*body, "email"), text_field(*body, "password"))
                    : accounts_.refresh(text_field(*body, "refresh_token"));
  if (!answer) return reply_error(exchange, answer.error());
  exchange.reply_json(200, *answer);
}

bool AuthRoutes::within_limits(Exchange& exchange, std::string email) {
  for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Both buckets are charged, so that neither limit can be dodged through the other.
  auto allowed =
      limits_.take({{&per_address_, exchange.client_address()}, {&per_account_, email}});
  if (!allowed) {
    reply_error(exchange, AuthError{500, "unexpected_failure", allowed.error().message});
    return false;
  }
  if (!*allowed) {
    // A fixed minute, the refill period of both sign-in buckets.
    exchange.set_header("Retry-After", "60");
    reply_error(exchange, AuthError{429, "over_request_rate_limit",
                                    "Too many sign-in attempts; try again later"});
    return false;
  }
  return true;
}

void AuthRoutes::recover(Exchange& exchange) {
  const auto body = read_object(exchange);
  if (!body) return;
  const std::string email = text_field(*body, "email");
  if (!within_limits(exchange, email)) return;
  if (auto sent = accounts_.recover(email); !sent) return reply_error(exchange, sent.error());
  exchange.reply_json(200, nlohmann::json::object());
}

void AuthRoutes::verify(Exchange& exchange) {
  const auto body = read_object(exchange);
  if (!body) return;
  // Any type other than recovery, including a missing one, is refused before the limits are
  // charged.
  if (text_field(*body, "type") != "recovery") {
    return reply_error(exchange,
                       AuthError{400, "validation_failed", "Only recovery codes are verified"});
  }
  const std::string email = text_field(*body, "email");
  // Codes count against the same buckets as sign-ins, so guessing a code is limited exactly like
  // guessing a password.
  if (!within_limits(exchange, email)) return;
  auto session = accounts_.verify_recovery(email, text_field(*body, "token"));
  if (!session) return reply_error(exchange, session.error());
  exchange.reply_json(200, *session);
}

void AuthRoutes::update_user(Exchange& exchange) {
  // The caller is identified again here, since handle does not pass on what it found.
  auto caller = identify(exchange, keys_, false);
  if (!caller) return reply_error(exchange, caller_error(caller.error()));
  // Any role other than authenticated is refused, so only a signed-in account reaches this.
  if (caller->role != "authenticated") {
    return reply_error(exchange,
                       AuthError{401, "no_authorization", "This endpoint requires a Bearer token"});
  }
  const auto body = read_object(exchange);
  if (!body) return;
  // Email and phone are refused whenever present and non-null, even if equal to the current value.
  for (const char* key : {"email", "phone"}) {
    if (const auto found = body->find(key); found != body->end() && !found->is_null()) {
      return reply_error(exchange, AuthError{400, "validation_failed",
                                             std::string(key) + " cannot be changed here"});
    }
  }
  // Stays empty when the body has no password or a null one.
  std::optional<std::string> password;
  if (const auto found = body->find("password"); found != body->end() && !found->is_null()) {
    if (!found->is_string()) {
      return reply_error(exchange,
                         AuthError{400, "validation_failed", "password must be a string"});
    }
    password = found->get<std::string>();
  }
  nlohmann::json data = nlohmann::json::object();
  if (const auto found = body->find("data"); found != body->end() && !found->is_null()) {
    if (auto refused = metadata_refusal(*found)) return reply_error(exchange, *refused);
    data = *found;
  }
  auto user = accounts_.update_user(*caller, password, data);
  if (!user) return reply_error(exchange, user.error());
  exchange.reply_json(200, *user);
}

void AuthRoutes::sign_out(Exchange& exchange) {
  auto caller = identify(exchange, keys_, false);
  if (!caller) return reply_error(exchange, caller_error(caller.error()));
  if (caller->role != "authenticated") {
    return reply_error(exchange,
                       AuthError{401, "no_authorization", "This endpoint requires a Bearer token"});
  }
  // Without a scope query value, global is passed.
  auto done = accounts_.sign_out(*caller, exchange.query_value("scope").value_or("global"));
  if (!done) return reply_error(exchange, done.error());
  exchange.reply_empty(204);
}

void AuthRoutes::user(Exchange& exchange) {
  auto caller = identify(exchange, keys_, false);
  if (!caller) return reply_error(exchange, caller_error(caller.error()));
  if (caller->role != "authenticated") {
    return reply_error(exchange,
                       AuthError{401, "no_authorization", "This endpoint requires a Bearer token"});
  }
  auto answer = accounts_.current_user(*caller);
  if (!answer) return reply_error(exchange, answer.error());
  exchange.reply_json(200, *answer);
}

}  // namespace kivora::backend
