// Signed tokens: what verifies, and every way a forged or stale token must fail.

#include <gtest/gtest.h>

#include "backend/auth/password.h"
#include "backend/auth/tokens.h"

namespace kivora::backend {
namespace {

const std::string kSecret = "a-test-secret-of-at-least-thirty-two-characters";
constexpr std::int64_t kNow = 1'800'000'000;

TEST(Tokens, RoundTripKeepsTheClaims) {
  const nlohmann::json claims = {{"sub", "u1"}, {"role", "authenticated"}, {"exp", kNow + 60}};
  auto verified = verify_token(sign_token(claims, kSecret), kSecret, kNow);
  ASSERT_TRUE(verified);
  EXPECT_EQ(*verified, claims);
}

TEST(Tokens, RefusesForgedAndStaleTokens) {
  const nlohmann::json claims = {{"sub", "u1"}, {"role", "authenticated"}, {"exp", kNow + 60}};
  const std::string good = sign_token(claims, kSecret);
  const std::string header = good.substr(0, good.find('.'));
  const std::string payload = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  const std::string signature = good.substr(good.rfind('.') + 1);
  const std::string admin_payload =
      base64url_encode(R"({"sub":"u1","role":"service_role","exp":1900000000})");

  struct Case {
    const char* what;
    std::string token;
    TokenError error;
    std::int64_t now = kNow;
  } cases[] = {
      {"expired", good, TokenError::expired, kNow + 60},
      {"other secret", sign_token(claims, kSecret + "x"), TokenError::bad_signature},
      {"changed payload", header + "." + admin_payload + "." + signature,
       TokenError::bad_signature},
      {"alg none", base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + payload + ".",
       TokenError::unsupported_algorithm},
      {"alg none, signature kept",
       base64url_encode(R"({"alg":"none"})") + "." + payload + "." + signature,
       TokenError::unsupported_algorithm},
      {"alg HS512", base64url_encode(R"({"alg":"HS512"})") + "." + payload + "." + signature,
       TokenError::unsupported_algorithm},
      {"no signature", header + "." + payload, TokenError::malformed},
      {"four parts", good + ".x", TokenError::malformed},
      {"not base64", header + ".***." + signature, TokenError::malformed},
      {"payload not an object", header + "." + base64url_encode("[1]") + "." + signature,
       TokenError::bad_signature},
      {"signature of another token",
       header + "." + payload + "." +
           [] {
             const std::string other = sign_token({{"sub", "u2"}}, kSecret);
             return other.substr(other.rfind('.') + 1);
           }(),
       TokenError::bad_signature},
      {"empty", "", TokenError::malformed},
      {"exp not a number", sign_token({{"sub", "u1"}, {"exp", "tomorrow"}}, kSecret),
       TokenError::malformed},
  };
  for (const auto& c : cases) {
    auto verified = verify_token(c.token, kSecret, c.now);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.error) << c.what;
  }
}

TEST(Tokens, RandomValuesAreDistinctAndWellFormed) {
  EXPECT_NE(random_token(32), random_token(32));
  EXPECT_EQ(random_token(32).size(), 43u);
  const std::string uuid = random_uuid();
  ASSERT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid[14], '4');
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Passwords, HashIsSaltedArgon2idAndOnlyTheRightPasswordMatches) {
  auto first = hash_password("pw123456");
  auto second = hash_password("pw123456");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->starts_with("$argon2id$"));
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->find("pw123456"), std::string::npos);
  EXPECT_TRUE(password_matches(*first, "pw123456").value());
  EXPECT_FALSE(password_matches(*first, "pw123457").value());
  EXPECT_FALSE(password_matches(*first, "").value());
  EXPECT_FALSE(password_matches("not a hash", "pw123456").value());
}

}  // namespace
}  // namespace kivora::backend
