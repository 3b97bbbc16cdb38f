/*
 * Renders the digest as lower-case hex, high half of each byte first: byte 0xA7 gives "a7".
 */
#include "platform/sha256.h"

namespace kivora::platform {

std::string Sha256::hex_digest() {
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest()) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

}  // namespace kivora::platform
