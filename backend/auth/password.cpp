/*
 * Hashes and verifies passwords with libsodium's interactive argon2 settings. At most four
 * computations run at once and twelve more wait. Each entry point first takes a Slot and answers
 * busy when none is free. spend_password_check verifies against a hash of random bytes made on
 * first use, so it costs what password_matches costs.
 */
#include "backend/auth/password.h"

#include <sodium.h>

#include <array>
#include <atomic>
#include <semaphore>

namespace kivora::backend {
namespace {

constexpr int kRunning = 4;
constexpr int kWaiting = 12;

std::counting_semaphore<kRunning> hashing_slots(kRunning);
std::atomic<int> admitted = 0;

// A place among the hashes running or waiting, or nothing when the queue is full.
class Slot {
 public:
  Slot() {
    // fetch_add counts this caller before the check, so concurrent constructors cannot all slip
    // in: with 16 already admitted, the 17th sees 16 and backs out.
    if (admitted.fetch_add(1) >= kRunning + kWaiting) {
      admitted.fetch_sub(1);
      return;
    }
    // Blocks until one of the four running places frees; this caller is already counted among the
    // admitted.
    hashing_slots.acquire();
    held_ = true;
  }
  ~Slot() {
    if (!held_) return;
    hashing_slots.release();
    admitted.fetch_sub(1);
  }
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
};

}  // namespace

Result<std::string, PasswordError> hash_password(std::string_view password) {
  std::array<char, crypto_pwhash_STRBYTES> out{};
  Slot slot;
  if (!slot) return fail(PasswordError::busy);
  if (crypto_pwhash_str(out.data(), password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return fail(PasswordError::out_of_memory);
  }
  return std::string(out.data());
}

Result<bool, PasswordError> password_matches(std::string_view hash, std::string_view password) {
  // Copied to get the NUL-terminated string that libsodium's verify call reads.
  const std::string stored(hash);
  Slot slot;
  if (!slot) return fail(PasswordError::busy);
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

Result<void, PasswordError> spend_password_check(std::string_view password) {
  // A fixed hash of a random text: verifying against it costs what a real check costs.
  static const std::string decoy = [] {
    std::array<char, 32> random{};
    randombytes_buf(random.data(), random.size());
    std::array<char, crypto_pwhash_STRBYTES> out{};
    if (crypto_pwhash_str(out.data(), random.data(), random.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
      return std::string();
    }
    return std::string(out.data());
  }();
  auto checked = password_matches(decoy, password);
  if (!checked) return fail(checked.error());
  return {};
}

}  // namespace kivora::backend
