/*
 * Serves the asset table over HTTP with validators and content negotiation. load runs once: it
 * decompresses each asset, keeps its type, weak ETag, cache lifetime and whether its Brotli form
 * is smaller, and keeps an HTML page's text for later completion. answer then looks a path up
 * through the same candidate keys as resolve, returns 304 when If-None-Match names the tag, and
 * otherwise sends the stored Brotli bytes, freshly decompressed bytes, or a page completed and
 * compressed for this one answer. Entries point into the table, which must outlive the object.
 */
#include "assets/web_serve.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "assets/content_type.h"
#include "assets/resolve.h"
#include "platform/sha256.h"

namespace kivora::assets {
namespace {

// Browsers keep a file under a name that holds its digest for a year, without asking again.
constexpr std::string_view kKeptForever = "public, max-age=31536000, immutable";
// Anything else may be kept, but is checked with its validator before each use.
constexpr std::string_view kRevalidated = "no-cache";
// The page is compressed per answer (its nonces differ each time): a fast setting, which still
// takes it to about a quarter of its size.
constexpr int kPageQuality = 5;

// Only spaces and tabs are removed, from both ends.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_word(std::string_view a, std::string_view b) {
  // ranges::equal also compares lengths, so "br" never matches "brotli"; the cast to unsigned char
  // keeps tolower defined for bytes above 127.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The q-value of a coding's parameters ("; q=0.5"): 1 when absent, nothing when unreadable.
std::optional<double> quality_of(std::string_view parameters) {
  // Starts at 1 so that a coding without a q parameter is fully admitted; parameters other than q
  // are skipped.
  double quality = 1;
  while (!parameters.empty()) {
    const std::size_t end = parameters.find(';');
    const std::string_view parameter = trim(parameters.substr(0, end));
    parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !same_word(trim(parameter.substr(0, equals)), "q")) {
      continue;
    }
    const std::string_view value = trim(parameter.substr(equals + 1));
    const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), quality);
    // The whole value must parse and lie in [0, 1]: "q=0.5" gives 0.5, while "q=2", "q=abc" or
    // "q=0.5x" give nothing.
    if (error != std::errc() || last != value.data() + value.size() || quality < 0 || quality > 1) {
      return std::nullopt;
    }
  }
  return quality;
}

// The full hex SHA-256 of the bytes; weak_tag keeps only its first 32 digits.
std::string short_digest(std::string_view bytes) {
  platform::Sha256 sha;
  sha.update(bytes);
  return sha.hex_digest();
}

// Example: a digest starting "3f9a…" becomes W/"3f9a…" holding 32 hex digits.
std::string weak_tag(std::string_view hex) {
  return "W/\"" + std::string(hex.substr(0, 32)) + "\"";
}

std::optional<std::string> compress_page(std::string_view text) {
  // The encoder's upper bound for this input; on success size is rewritten to the bytes actually
  // produced, which the resize below keeps.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string compressed(size, '\0');
  if (!BrotliEncoderCompress(kPageQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(compressed.data()))) {
    return std::nullopt;
  }
  compressed.resize(size);
  return compressed;
}

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
  // Empty until "br" is named; a later "br" item overrides an earlier one.
  std::optional<bool> named;
  bool any = false;
  while (!accept_encoding.empty()) {
    const std::size_t end = accept_encoding.find(',');
    const std::string_view item = accept_encoding.substr(0, end);
    accept_encoding =
        end == std::string_view::npos ? std::string_view() : accept_encoding.substr(end + 1);
    const std::size_t semicolon = item.find(';');
    const std::string_view coding = trim(item.substr(0, semicolon));
    const std::optional<double> quality = quality_of(
        semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1));
    // An unreadable q-value counts as a refusal, the same as q=0.
    const bool admitted = quality && *quality > 0;
    if (same_word(coding, "br")) {
      named = admitted;
    } else if (coding == "*") {
      any = admitted;
    }
  }
  // "gzip, br;q=0" gives false, since br is named and refused; "*;q=0.5" gives true; "gzip" alone
  // gives false.
  return named.value_or(any);
}

bool none_match_names(std::string_view if_none_match, std::string_view etag) {
  if (trim(if_none_match) == "*") return true;
  // Only the quoted part of our tag is compared, so W/"abc" and "abc" in the header both match it.
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  std::string_view rest = if_none_match;
  while (true) {
    const std::size_t open = rest.find('"');
    if (open == std::string_view::npos) return false;
    const std::size_t close = rest.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    // The compared piece includes its quotes; for the header `W/"x", "ab12"` the loop tries "x",
    // then "ab12".
    if (rest.substr(open, close - open + 1) == etag) return true;
    rest.remove_prefix(close + 1);
  }
}

bool name_holds_digest(std::string_view key, std::string_view sha256_hex) {
  // When the key has no '/', rfind gives npos and npos + 1 wraps to 0, so the whole key is the
  // name.
  std::string_view name = key.substr(key.rfind('/') + 1);
  while (!name.empty()) {
    const std::size_t dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    const bool hex = std::ranges::all_of(
        part, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    // For "/app.3f9a1c2b.js" the parts are "app", "3f9a1c2b" and "js"; only the second qualifies,
    // and only if the digest begins with it. Uppercase digits do not count as hex here.
    if (part.size() >= 8 && hex && sha256_hex.starts_with(part)) return true;
  }
  return false;
}

std::string_view WebAnswer::bytes() const {
  // Either alternative is viewed in place; a view of a held string stays valid only while this
  // answer lives.
  return std::visit([](const auto& held) { return std::string_view(held); }, body);
}

Result<WebAssets> WebAssets::load(const Table& table, Policy policy) {
  WebAssets assets(table, std::move(policy));
  // Rendered once here, because it feeds every page's ETag.
  const std::string policy_text = assets::policy_text(assets.policy_);
  for (const Asset& asset : table.assets()) {
    std::optional<std::string> bytes = decompress(asset.compressed, asset.size);
    // An asset that does not decompress gets no entry, so find moves on to the next candidate key
    // for it.
    if (!bytes) continue;
    Entry entry{.asset = &asset, .content_type = content_type(asset.key, *bytes)};
    const std::string digest = short_digest(*bytes);
    if (asset.key.ends_with(".html")) {
      // Its answers differ by their nonces only; the tag also changes with the policy and the
      // scripts it admits, which a current copy must match.
      std::string identity = digest + "\n" + policy_text;
      for (std::string_view hash : table.script_hashes(asset.key)) {
        identity += "\n";
        identity += hash;
      }
      // The tag hashes the page digest, the policy text and every admitted script hash, one per
      // line, so changing any of them changes the tag.
      entry.etag = weak_tag(short_digest(identity));
      entry.page = std::move(*bytes);
    } else {
      // Weak: the Brotli and the plain answer are the same file, not the same bytes.
      entry.etag = weak_tag(digest);
      // Only a name holding a prefix of the content's own digest is kept for a year, as
      // kKeptForever's 31536000 seconds is 365 × 86400.
      entry.immutable = name_holds_digest(asset.key, digest);
      // When Brotli does not shrink the file it is never sent compressed and its answers carry no
      // Vary header.
      entry.packed_smaller = asset.compressed.size() < asset.size;
    }
    // The map key views the table's own key, which stays valid while the table lives.
    assets.entries_.emplace(asset.key, std::move(entry));
  }
  if (!assets.entries_.contains("/index.html")) {
    return fail("the asset table has no readable /index.html");
  }
  return assets;
}

const WebAssets::Entry* WebAssets::find(std::string_view path) const {
  // Every candidate list ends with "/index.html", which load has required, so unknown paths are
  // answered by the index page.
  for (const std::string& key : candidate_keys(path)) {
    if (auto found = entries_.find(key); found != entries_.end()) return &found->second;
  }
  return nullptr;
}

Result<WebAnswer> WebAssets::answer(const WebRequest& request,
                                    const NonceSource& next_nonce) const {
  const Entry* entry = find(request.path);
  if (entry == nullptr) return fail("the asset table has no readable /index.html");
  const bool is_page = entry->asset->key.ends_with(".html");
  // Only answers that can differ by encoding vary: pages, which may be compressed per answer, and
  // files whose Brotli form is smaller.
  const bool varies = is_page || entry->packed_smaller;

  WebAnswer answer{.content_type = entry->content_type};
  answer.headers.emplace_back("ETag", entry->etag);
  answer.headers.emplace_back("Cache-Control", entry->immutable ? kKeptForever : kRevalidated);
  if (varies) answer.headers.emplace_back("Vary", "Accept-Encoding");
  // The 304 is decided before any body or nonce is made, and keeps the ETag, Cache-Control and
  // Vary headers already added.
  if (!request.if_none_match.empty() && none_match_names(request.if_none_match, entry->etag)) {
    // The client's copy stays as it is, the page's nonces and policy included.
    answer.status = 304;
    return answer;
  }

  // An asset whose Brotli form is not smaller is always sent plain, whatever the client accepts.
  const bool brotli = varies && accepts_brotli(request.accept_encoding);
  if (is_page) {
    Result<WebAnswer> page = answer_page(*entry, brotli, next_nonce);
    if (!page) return page;
    // The page's Content-Security-Policy and Content-Encoding headers come after the shared ones.
    for (auto& header : page->headers) answer.headers.push_back(std::move(header));
    answer.body = std::move(page->body);
    return answer;
  }
  if (brotli) {
    answer.headers.emplace_back("Content-Encoding", "br");
    // The packed bytes are sent as a view into the table, with nothing copied or recompressed.
    answer.body = entry->asset->compressed;
    return answer;
  }
  // Plain answers are decompressed again on each request; load keeps no plain copy of non-page
  // assets.
  std::optional<std::string> bytes = decompress(entry->asset->compressed, entry->asset->size);
  if (!bytes) return fail("the asset " + std::string(entry->asset->key) + " no longer decompresses");
  answer.body = std::move(*bytes);
  return answer;
}

Result<WebAnswer> WebAssets::answer_page(const Entry& entry, bool brotli,
                                         const NonceSource& next_nonce) const {
  const std::vector<std::string_view> hashes = table_->script_hashes(entry.asset->key);
  // A nonce source failure ends the answer with that error, before any header is built.
  CompletedPage page = KIVORA_TRY(complete_policy(entry.page, policy_, hashes, next_nonce));
  WebAnswer answer;
  answer.headers.emplace_back("Content-Security-Policy", std::move(page.policy));
  if (brotli) {
    // If compression fails the page goes out uncompressed and without a Content-Encoding header.
    if (std::optional<std::string> compressed = compress_page(page.text)) {
      answer.headers.emplace_back("Content-Encoding", "br");
      answer.body = std::move(*compressed);
      return answer;
    }
  }
  answer.body = std::move(page.text);
  return answer;
}

}  // namespace kivora::assets
