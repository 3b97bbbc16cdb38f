#pragma once
// Password hashes: argon2id through libsodium, salted, in its self-describing text form. Each
// hash takes tens of megabytes and tens of milliseconds, so a few run at a time and a short
// queue waits; past that, a request is refused at once instead of holding a thread.

#include <string>
#include <string_view>

#include "common/result.h"

namespace kivora::backend {

enum class PasswordError { busy, out_of_memory };

Result<std::string, PasswordError> hash_password(std::string_view password);
Result<bool, PasswordError> password_matches(std::string_view hash, std::string_view password);
// Spends the time of one verification, so that an unknown address answers no faster than a
// wrong password.
Result<void, PasswordError> spend_password_check(std::string_view password);

}  // namespace kivora::backend
