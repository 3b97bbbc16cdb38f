// SHA-256 given piece by piece, behind verified builds: OpenSSL on POSIX, BCrypt on Windows.

#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace kivora::platform {
namespace {

// Each test vector is hashed in one update and again in 7777-byte pieces, and both must give the
// same digest.
TEST(Sha256, MatchesTheStandardVectorsWhateverThePieces) {
  const struct {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    Sha256 whole;
    whole.update(c.input);
    EXPECT_EQ(whole.hex_digest(), c.digest) << c.input.size();
    Sha256 pieces;
    // For the 1,000,000-byte input this makes 128 full pieces and a last piece of 4,544 bytes,
    // which substr cuts at the end. The empty input makes no update at all, so its digest comes
    // from hex_digest alone.
    for (std::size_t at = 0; at < c.input.size(); at += 7777) {
      pieces.update(std::string_view(c.input).substr(at, 7777));
    }
    EXPECT_EQ(pieces.hex_digest(), c.digest) << c.input.size();
  }
}

}  // namespace
}  // namespace kivora::platform
