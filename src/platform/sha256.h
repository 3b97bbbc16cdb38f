#pragma once
// SHA-256 of data given piece by piece: OpenSSL on POSIX (posix/sha256.cpp), BCrypt on Windows.

#include <array>
#include <memory>
#include <span>
#include <string>

namespace kivora::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const char> bytes);
  // The digest of everything given so far. Ends the use of this object: only destruction or
  // assignment may follow.
  std::array<unsigned char, 32> digest();
  // The same as 64 lower-case hexadecimal digits.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kivora::platform
