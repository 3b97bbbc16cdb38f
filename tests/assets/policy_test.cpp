// The configured policy and its completion with nonces and hashes.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "assets/nonce_placeholders.h"
#include "assets/policy.h"
#include "kivora/build_config.h"

namespace kivora::assets {
namespace {

// Nonces are counted from `first` instead of drawn, so expected texts can name them: starting from
// 7, the draws are 7, 8, 9.
NonceSource counting_nonces(std::uint64_t first) {
  return [next = first]() mutable -> Result<std::uint64_t> { return next++; };
}

// Each of the three directives already holds sources, so the tests see additions appended after
// them.
const Policy configured{{"default-src", {"'self'"}},
                        {"style-src", {"'self'", "'unsafe-inline'"}},
                        {"script-src", {"'self'", "'unsafe-inline'", "https://cdn.example"}}};

const std::string script_placeholder(script_nonce_placeholder);
const std::string style_placeholder(style_nonce_placeholder);

struct CompletionCase {
  std::string name;
  std::string page;
  std::vector<std::string_view> hashes;
  std::string expected_page;
  std::string expected_policy;
};

class CompletePolicy : public testing::TestWithParam<CompletionCase> {};

// Completion runs with nonces counted from 7 in every case.
TEST_P(CompletePolicy, AppendsNoncesThenHashes) {
  const CompletionCase& c = GetParam();
  Result<CompletedPage> page = complete_policy(c.page, configured, c.hashes, counting_nonces(7));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->text, c.expected_page);
  EXPECT_EQ(page->policy, c.expected_policy);
}

// Nonces are drawn in page order and go to the directive of their element kind, after its
// configured sources; hashes are appended to script-src after the nonces. style_only shows that
// bare placeholders are replaced too, not only inside attributes: two of them become "78".
INSTANTIATE_TEST_SUITE_P(
    Cases, CompletePolicy,
    testing::Values(
        CompletionCase{"nothing_to_add",
                       "<p>",
                       {},
                       "<p>",
                       "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                       "script-src 'self' 'unsafe-inline' https://cdn.example"},
        CompletionCase{
            "hashes_only",
            "<p>",
            {"'sha256-A'", "'sha256-B'"},
            "<p>",
            "default-src 'self'; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline' https://cdn.example 'sha256-A' 'sha256-B'"},
        CompletionCase{
            "each_occurrence_its_own_nonce",
            "<script nonce=\"" + script_placeholder + "\"></script><script nonce=\"" +
                script_placeholder + "\"></script><style nonce=\"" + style_placeholder + "\">",
            {"'sha256-A'"},
            "<script nonce=\"7\"></script><script nonce=\"8\"></script><style nonce=\"9\">",
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-9'; "
            "script-src 'self' 'unsafe-inline' https://cdn.example 'nonce-7' 'nonce-8' "
            "'sha256-A'"},
        CompletionCase{"style_only",
                       style_placeholder + style_placeholder,
                       {},
                       "78",
                       "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-7' 'nonce-8'; "
                       "script-src 'self' 'unsafe-inline' https://cdn.example"}),
    [](const auto& info) { return info.param.name; });

// A directive that is needed but missing from the policy is appended at the end, holding only the
// new source.
TEST(CompletePolicy, AddsAMissingDirective) {
  const Policy bare{{"default-src", {"'self'"}}};
  Result<CompletedPage> page = complete_policy(script_placeholder, bare, {}, counting_nonces(3));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->policy, "default-src 'self'; script-src 'nonce-3'");
}

TEST(CompletePolicy, FailsWhenNoNonceCanBeDrawn) {
  const NonceSource broken = []() -> Result<std::uint64_t> { return fail("no entropy"); };
  // A failing nonce source fails the completion as soon as a placeholder needs a nonce.
  EXPECT_FALSE(complete_policy(style_placeholder, configured, {}, broken));
  // Without placeholders no nonce is needed.
  EXPECT_TRUE(complete_policy("<p>", configured, {}, broken));
}

// A thousand draws must all differ.
TEST(RandomNonce, DrawsDistinctValues) {
  std::set<std::uint64_t> drawn;
  for (int i = 0; i < 1000; ++i) {
    Result<std::uint64_t> nonce = random_nonce();
    ASSERT_TRUE(nonce);
    drawn.insert(*nonce);
  }
  // If draws are uniform over 64 bits, each falls below 2^60 with chance 1/16, so the bound
  // checked next fails by chance only with odds of 16^-1000.
  EXPECT_EQ(drawn.size(), 1000u);
  // Values use the whole 64-bit range, not only small numbers.
  EXPECT_GT(*drawn.rbegin(), std::uint64_t{1} << 60);
}

TEST(ApplicationPolicy, ListsTheConfiguredHostsByRole) {
  // The backend's policy source, as the build configuration gives it.
  const std::string backend(config::backend_policy_source);
  // The captcha's origin is allowed only when the sign-up form shows the captcha.
  std::vector<std::string> captcha;
  if (!config::captcha_site_key.empty()) captcha.emplace_back(config::captcha_origin);
  // Returns the sources with the captcha origin appended, or unchanged when no site key is
  // configured.
  const auto plus_captcha = [&](std::vector<std::string> sources) {
    sources.insert(sources.end(), captcha.begin(), captcha.end());
    return sources;
  };
  // Scripts and fonts come from the page's own origin only: no script CDN, no font service; no
  // plugins, no <base>, no framing, forms only to web addresses.
  const Policy expected{
      {"default-src", plus_captcha({"'self'", backend})},
      {"img-src", {"'self'", "data:", "blob:", "https:", backend}},
      {"media-src", {"'self'", "blob:", "https:", backend}},
      {"connect-src", plus_captcha({"'self'", backend})},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", plus_captcha({"'self'", "'unsafe-inline'"})},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
      {"form-action", {"http:", "https:"}},
  };
  const Policy policy = application_policy();
  // Directives are compared by position, so their order is tested, and so is the order of the
  // sources within each.
  ASSERT_EQ(policy.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(policy[i].name, expected[i].name);
    EXPECT_EQ(policy[i].sources, expected[i].sources) << expected[i].name;
  }
  // With no site key, the captcha origin must not appear in any directive.
  for (const Directive& directive : policy) {
    for (const std::string& source : directive.sources) {
      EXPECT_FALSE(captcha.empty() && source == config::captcha_origin)
          << directive.name << ": the captcha's origin without a site key";
    }
  }
}

}  // namespace
}  // namespace kivora::assets
