#include "assets/policy.h"

#include <algorithm>

#include "assets/nonce_placeholders.h"
#include "kivora/build_config.h"
#include "platform/random.h"

namespace kivora::assets {
namespace {

namespace config = kivora::config;

// Replaces each placeholder occurrence by a new nonce; answers the nonces in text order.
Result<std::vector<std::string>> fill_nonces(std::string& text, std::string_view placeholder,
                                             const NonceSource& next_nonce) {
  std::vector<std::string> nonces;
  std::size_t from = 0;
  while ((from = text.find(placeholder, from)) != std::string::npos) {
    std::string value = std::to_string(KIVORA_TRY(next_nonce()));
    text.replace(from, placeholder.size(), value);
    from += value.size();
    nonces.push_back(std::move(value));
  }
  return nonces;
}

void append_sources(Policy& policy, std::string_view directive,
                    const std::vector<std::string>& nonces,
                    std::span<const std::string_view> hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto found = std::ranges::find(policy, directive, &Directive::name);
  if (found == policy.end()) {
    policy.push_back({std::string(directive), {}});
    found = std::prev(policy.end());
  }
  for (const std::string& nonce : nonces) found->sources.push_back("'nonce-" + nonce + "'");
  found->sources.insert(found->sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

Policy application_policy() {
  const std::string backend(config::backend_policy_source);
  // The captcha widget's origin only when the sign-up form shows it.
  std::vector<std::string> captcha;
  if (!config::captcha_site_key.empty()) captcha.emplace_back(config::captcha_origin);
  const auto with_captcha = [&](std::vector<std::string> sources) {
    sources.insert(sources.end(), captcha.begin(), captcha.end());
    return sources;
  };
  // The page's scripts and fonts are its own files; the backend serves data and media (over plain
  // http on the local default). No plugin content, no <base>, no framing by any site; forms are
  // sent by script, and one the user sends elsewhere can only go to a web address (which the
  // window hands to the browser).
  return {
      {"default-src", with_captcha({"'self'", backend})},
      {"img-src", {"'self'", "data:", "blob:", "https:", backend}},
      {"media-src", {"'self'", "blob:", "https:", backend}},
      {"connect-src", with_captcha({"'self'", backend})},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", with_captcha({"'self'", "'unsafe-inline'"})},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
      {"form-action", {"http:", "https:"}},
  };
}

std::string policy_text(const Policy& policy) {
  std::string text;
  for (const Directive& directive : policy) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const std::string& source : directive.sources) text += " " + source;
  }
  return text;
}

Result<std::uint64_t> random_nonce() {
  unsigned char bytes[sizeof(std::uint64_t)];
  if (!platform::fill_random(bytes)) return fail("the random generator gave no nonce");
  std::uint64_t value = 0;
  for (unsigned char byte : bytes) value = (value << 8) | byte;
  return value;
}

Result<CompletedPage> complete_policy(std::string_view page, const Policy& configured,
                                      std::span<const std::string_view> script_hashes,
                                      const NonceSource& next_nonce) {
  std::string text(page);
  const std::vector<std::string> script_nonces =
      KIVORA_TRY(fill_nonces(text, script_nonce_placeholder, next_nonce));
  const std::vector<std::string> style_nonces =
      KIVORA_TRY(fill_nonces(text, style_nonce_placeholder, next_nonce));

  Policy policy = configured;
  append_sources(policy, "script-src", script_nonces, script_hashes);
  append_sources(policy, "style-src", style_nonces, {});
  return CompletedPage{std::move(text), policy_text(policy)};
}

}  // namespace kivora::assets
