/*
 * Turns a script's text into the hash source a content policy accepts, by SHA-256 followed by
 * base64.
 */
#include "assets/generator/script_hash.h"

#include <array>

#include "platform/sha256.h"

namespace kivora::assets {
namespace {

// Standard base64 with padding (RFC 4648, section 4), as content policies write hashes.
std::string base64(std::span<const unsigned char> bytes) {
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Each group of three bytes gives four characters, and a short final group pads with "=". A
  // 32-byte digest gives 10 full groups plus one group of two bytes: 44 characters ending in one
  // "=".
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    const unsigned group =
        (bytes[at] << 16) | (left > 1 ? bytes[at + 1] << 8 : 0) | (left > 2 ? bytes[at + 2] : 0);
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += left > 1 ? alphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? alphabet[group & 63] : '=';
  }
  return text;
}

}  // namespace

std::string script_hash(std::string_view text) {
  platform::Sha256 hash;
  hash.update(text);
  const std::array<unsigned char, 32> digest = hash.digest();
  return "'sha256-" + base64(digest) + "'";
}

}  // namespace kivora::assets
