#pragma once
// Who is calling: the publishable key alone makes a visitor (`anon`); a valid access token
// makes a signed-in account (`authenticated`). Row-level security then decides per role.

#include <string>

#include <nlohmann/json.hpp>

#include "backend/db/pool.h"
#include "backend/http/exchange.h"
#include "common/result.h"

namespace kivora::backend {

struct Keys {
  std::string jwt_secret;
  std::string publishable_key;
};

struct Caller {
  std::string role;        // "anon" or "authenticated"
  nlohmann::json claims;   // what `request.jwt.claims` holds for the database
  std::string user_id;     // empty for a visitor
  std::string session_id;  // empty for a visitor or a token without a session
};

struct CallerFailure {
  enum Kind { missing_api_key, invalid_api_key, invalid_token, expired_token } kind;
  std::string message;
};

Caller anonymous_caller();

// Reads `apikey` (required unless `api_key_optional`) and `Authorization: Bearer`.
Result<Caller, CallerFailure> identify(const Exchange& exchange, const Keys& keys,
                                       bool api_key_optional = false);

// Switches the open transaction to the caller's role and claims, and to the role's statement
// timeout, for this transaction only.
Result<void, DbError> act_as(Transaction& transaction, const Caller& caller);

}  // namespace kivora::backend
