#pragma once
// Accounts, sessions and refresh tokens in the `auth` schema, reached through the service's
// own connection (API roles have no rights there).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/auth/caller.h"
#include "backend/db/pool.h"
#include "backend/mail/outbox.h"
#include "common/result.h"

namespace kivora::backend {

struct AuthSettings {
  bool require_email_confirmation = false;
  int access_token_seconds = 3600;
  std::string issuer;
};

// An answer the auth client understands: its status, `code` and human text `msg`.
struct AuthError {
  int status = 500;
  std::string code;
  std::string msg;
  nlohmann::json extra = nlohmann::json::object();
};

class Accounts {
 public:
  Accounts(Pool& pool, const Keys& keys, AuthSettings settings, const Outbox& outbox);

  // A session when addresses need no confirmation, otherwise the new, unconfirmed user.
  Result<nlohmann::json, AuthError> sign_up(const std::string& email, const std::string& password,
                                            const nlohmann::json& metadata);
  Result<nlohmann::json, AuthError> sign_in(const std::string& email, const std::string& password);
  // Spends `refresh_token` and answers a session with a new access and refresh token.
  Result<nlohmann::json, AuthError> refresh(const std::string& refresh_token);
  // scope: "global" (every session of the account), "local" (this one) or "others".
  Result<void, AuthError> sign_out(const Caller& caller, const std::string& scope);
  Result<nlohmann::json, AuthError> current_user(const Caller& caller);
  // Changes the caller's password and/or merges `data` into its account data; a new password
  // ends the account's other sessions. Answers the account.
  Result<nlohmann::json, AuthError> update_user(const Caller& caller,
                                                const std::optional<std::string>& password,
                                                const nlohmann::json& data);

  // Mails a one-time recovery code to `email` when an account has that address; answers the
  // same whether or not one has, so that nobody learns which addresses hold accounts.
  Result<void, AuthError> recover(const std::string& email);
  // Spends the code mailed to `email` and answers a session of that account.
  Result<nlohmann::json, AuthError> verify_recovery(const std::string& email,
                                                    const std::string& code);

 private:
  Result<nlohmann::json, AuthError> start_session(Transaction& transaction,
                                                  const std::string& user_id);
  Result<nlohmann::json, AuthError> session_answer(Transaction& transaction,
                                                   const std::string& user_id,
                                                   const std::string& session_id,
                                                   const std::string& refresh_token);

  Pool& pool_;
  const Keys& keys_;
  AuthSettings settings_;
  const Outbox& outbox_;
};

}  // namespace kivora::backend
