#include "backend/auth/password.h"

#include <sodium.h>

#include <array>
#include <semaphore>

namespace kivora::backend {
namespace {

// Each hash takes tens of megabytes for a moment; a few at a time keeps memory bounded.
std::counting_semaphore<4> hashing_slots(4);

struct Slot {
  Slot() { hashing_slots.acquire(); }
  ~Slot() { hashing_slots.release(); }
};

}  // namespace

Result<std::string> hash_password(std::string_view password) {
  std::array<char, crypto_pwhash_STRBYTES> out{};
  Slot slot;
  if (crypto_pwhash_str(out.data(), password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return fail("not enough memory to hash the password");
  }
  return std::string(out.data());
}

bool password_matches(std::string_view hash, std::string_view password) {
  const std::string stored(hash);
  Slot slot;
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

void spend_password_check(std::string_view password) {
  // A fixed hash of a random text: verifying against it costs what a real check costs.
  static const std::string decoy = [] {
    std::array<char, 32> random{};
    randombytes_buf(random.data(), random.size());
    auto hash = hash_password(std::string_view(random.data(), random.size()));
    return hash ? *hash : std::string();
  }();
  (void)password_matches(decoy, password);
}

}  // namespace kivora::backend
