#pragma once
// /auth/v1: sign-up, password sign-in, refresh, sign-out, the current account and its changes,
// and password recovery by a mailed code.

#include <string>
#include <string_view>

#include "backend/auth/accounts.h"
#include "backend/http/exchange.h"
#include "backend/limits/rate_limits.h"

namespace kivora::backend {

class AuthRoutes {
 public:
  // Password sign-ins, recovery mails and recovery codes are limited per client address and per
  // account, each a bucket of attempts that refills evenly over a minute; sign-ups per client
  // address, over an hour.
  AuthRoutes(Accounts& accounts, const Keys& keys, RateLimits& limits, int sign_ins_per_address,
             int sign_ins_per_account, int sign_ups_per_address)
      : accounts_(accounts),
        keys_(keys),
        limits_(limits),
        per_address_{"sign_in_per_address", sign_ins_per_address, std::chrono::seconds(60)},
        per_account_{"sign_in_per_account", sign_ins_per_account, std::chrono::seconds(60)},
        sign_ups_{"sign_up_per_address", sign_ups_per_address, std::chrono::seconds(3600)} {}

  // `path` is what follows /auth/v1.
  void handle(Exchange& exchange, std::string_view path);

 private:
  void sign_up(Exchange& exchange);
  void token(Exchange& exchange);
  void sign_out(Exchange& exchange);
  void user(Exchange& exchange);
  void update_user(Exchange& exchange);
  void recover(Exchange& exchange);
  void verify(Exchange& exchange);
  // Charges the sign-in limits (recovery mails and codes count as attempts); false once the
  // refusal is sent.
  bool within_limits(Exchange& exchange, std::string email);

  Accounts& accounts_;
  const Keys& keys_;
  RateLimits& limits_;
  RateLimit per_address_;
  RateLimit per_account_;
  RateLimit sign_ups_;
};

}  // namespace kivora::backend
