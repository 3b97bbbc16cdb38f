// The tests' reference for the hashes the packing tool (a build-machine program) writes into the
// table: the same "'sha256-…'" source, computed with Windows' own BCrypt and CryptoAPI.

#include "assets/generator/script_hash.h"

// windows.h comes first: the other two depend on it.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <stdexcept>

namespace kivora::assets {

std::string script_hash(std::string_view text) {
  unsigned char digest[32];
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  if (!BCRYPT_SUCCESS(
          ::BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    throw std::runtime_error("no SHA-256 provider");
  }
  const NTSTATUS hashed = ::BCryptHash(
      sha256, nullptr, 0, reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
      static_cast<ULONG>(text.size()), digest, sizeof digest);
  ::BCryptCloseAlgorithmProvider(sha256, 0);
  if (!BCRYPT_SUCCESS(hashed)) throw std::runtime_error("BCryptHash failed");
  char base64[64] = {};
  DWORD length = sizeof base64;
  if (!::CryptBinaryToStringA(digest, sizeof digest, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                              base64, &length)) {
    throw std::runtime_error("CryptBinaryToStringA failed");
  }
  return "'sha256-" + std::string(base64, length) + "'";
}

}  // namespace kivora::assets
