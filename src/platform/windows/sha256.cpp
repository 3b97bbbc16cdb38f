#include "platform/sha256.h"

// windows.h comes first: bcrypt.h depends on it.
#include <windows.h>

#include <bcrypt.h>

#include <new>

namespace kivora::platform {
namespace {

// The algorithm provider is opened once and shared: opening it is the expensive step, and a hash
// object made from it is independent of the others.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    }
    return opened;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // With no object buffer given, BCrypt allocates the hash object itself.
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const char> bytes) {
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  constexpr std::size_t most = 1U << 30;
  while (!bytes.empty()) {
    const std::size_t piece = bytes.size() < most ? bytes.size() : most;
    ::BCryptHashData(state_->hash,
                     reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                     static_cast<ULONG>(piece), 0);
    bytes = bytes.subspan(piece);
  }
}

std::array<unsigned char, 32> Sha256::digest() {
  std::array<unsigned char, 32> digest{};
  ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

}  // namespace kivora::platform
