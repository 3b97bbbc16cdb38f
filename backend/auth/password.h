#pragma once
// Password hashes: argon2id through libsodium, salted, in its self-describing text form.

#include <string>
#include <string_view>

#include "common/result.h"

namespace kivora::backend {

Result<std::string> hash_password(std::string_view password);
bool password_matches(std::string_view hash, std::string_view password);
// Spends the time of one verification, so that an unknown address answers no faster than a
// wrong password.
void spend_password_check(std::string_view password);

}  // namespace kivora::backend
