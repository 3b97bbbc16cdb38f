#pragma once
// The asset table over HTTP, as kivora-web answers browsers: each file goes out as its packed
// Brotli bytes to clients that accept them and decompressed to the others, never compressed
// again; every answer carries a validator (ETag) so that a current copy costs a 304; files whose
// name holds their own digest are kept by browsers for a year, everything else is revalidated.
// The page itself is completed with fresh nonces on every full answer, as in the window.

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "assets/policy.h"
#include "assets/table.h"
#include "common/result.h"

namespace kivora::assets {

// Whether an Accept-Encoding value admits `br`: named with a q-value above 0, or covered by `*`
// when `br` is not named.
bool accepts_brotli(std::string_view accept_encoding);

// Whether an If-None-Match value is "*" or names `etag`, compared weakly (W/ ignored).
bool none_match_names(std::string_view if_none_match, std::string_view etag);

// Whether a dot-separated part of the file name of `key` is the start of `sha256_hex`, at least
// eight hexadecimal digits long: the build gives such names to files that may be kept forever,
// since new content comes under a new name.
bool name_holds_digest(std::string_view key, std::string_view sha256_hex);

struct WebRequest {
  std::string_view path;  // the target's path, still percent-encoded
  std::string_view accept_encoding;
  std::string_view if_none_match;
};

struct WebAnswer {
  int status = 200;  // 200, or 304 when the client's copy is current (no body then)
  std::string_view content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  // Bytes made for this answer, or the table's own bytes sent as they are.
  std::variant<std::string, std::string_view> body;

  std::string_view bytes() const;
};

class WebAssets {
 public:
  // Reads every asset of `table` once (type, digest, whether compression pays); assets that do
  // not decompress are left out, as the lookup skips them. Fails without a readable /index.html.
  // `table` must outlive this object.
  static Result<WebAssets> load(const Table& table, Policy policy);

  Result<WebAnswer> answer(const WebRequest& request,
                           const NonceSource& next_nonce = random_nonce) const;

 private:
  struct Entry {
    const Asset* asset = nullptr;
    std::string_view content_type;
    std::string etag;
    bool immutable = false;
    bool packed_smaller = false;  // the Brotli bytes are smaller than the file
    std::string page;             // HTML only: the text whose nonces each answer fills
  };

  WebAssets(const Table& table, Policy policy) : table_(&table), policy_(std::move(policy)) {}
  const Entry* find(std::string_view path) const;
  Result<WebAnswer> answer_page(const Entry& entry, bool brotli,
                                const NonceSource& next_nonce) const;

  const Table* table_;
  Policy policy_;
  std::unordered_map<std::string_view, Entry> entries_;
};

}  // namespace kivora::assets
