#pragma once
// Who is calling: the publishable key alone makes a visitor (`anon`); a valid access token
// makes a signed-in account (`authenticated`). Row-level security then decides per role.

#include <string>

#include <nlohmann/json.hpp>

#include "backend/auth/sessions.h"
#include "backend/db/pool.h"
#include "backend/http/exchange.h"
#include "common/result.h"

namespace kivora::backend {

struct Keys {
  std::string jwt_secret;
  std::string publishable_key;
  // Where an account's token must find its session open; none in tools that sign nothing.
  Sessions* sessions = nullptr;
};

struct Caller {
  std::string role;        // "anon" or "authenticated"
  nlohmann::json claims;   // what `request.jwt.claims` holds for the database
  std::string user_id;     // empty for a visitor
  std::string session_id;  // empty for a visitor
  std::string address;     // the client's address, which per-address limits in the database count
};

struct CallerFailure {
  enum Kind {
    missing_api_key,
    invalid_api_key,
    invalid_token,
    expired_token,
    ended_session,  // signed out, or ended when its refresh token was used twice
    unchecked,      // the database could not say whether the session is open
  } kind;
  std::string message;
};

Caller anonymous_caller();

// Reads `apikey` (required unless `api_key_optional`) and `Authorization: Bearer`; an account's
// token must name its session, which must still be open.
Result<Caller, CallerFailure> identify(const Exchange& exchange, const Keys& keys,
                                       bool api_key_optional = false);

// Switches the open transaction to the caller's role and claims, and to the role's statement
// timeout, for this transaction only. The client's address goes to `request.headers` as its
// X-Forwarded-For, where the database's own limits read it.
Result<void, DbError> act_as(Transaction& transaction, const Caller& caller);

}  // namespace kivora::backend
