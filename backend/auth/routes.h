#pragma once
// /auth/v1: sign-up, password sign-in, refresh, sign-out and the current account.

#include <string_view>

#include "backend/auth/accounts.h"
#include "backend/auth/attempts.h"
#include "backend/http/exchange.h"

namespace kivora::backend {

class AuthRoutes {
 public:
  AuthRoutes(Accounts& accounts, const Keys& keys, int sign_ins_per_address,
             int sign_ins_per_account)
      : accounts_(accounts),
        keys_(keys),
        per_address_(sign_ins_per_address),
        per_account_(sign_ins_per_account) {}

  // `path` is what follows /auth/v1.
  void handle(Exchange& exchange, std::string_view path);

 private:
  void sign_up(Exchange& exchange);
  void token(Exchange& exchange);
  void sign_out(Exchange& exchange);
  void user(Exchange& exchange);

  Accounts& accounts_;
  const Keys& keys_;
  AttemptLimiter per_address_;
  AttemptLimiter per_account_;
};

}  // namespace kivora::backend
