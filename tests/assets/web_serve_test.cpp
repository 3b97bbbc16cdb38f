// kivora-web's answers: which coding a client gets, the packed bytes sent as they are, validators
// and 304s, cache lifetimes by name, and the page completed per answer with a stable validator.

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "assets/generator/pack.h"
#include "assets/web_serve.h"
#include "platform/sha256.h"

namespace kivora::assets {
namespace {

// Tests WebAssets, which loads a packed table with a Policy and answers a request made of a path,
// an Accept-Encoding field and an If-None-Match field. accepts_brotli decides whether the table's
// stored Brotli bytes are sent. none_match_names compares the request's tags with the answer's
// weak ETag to choose a 304. name_holds_digest decides whether a key carries the start of its own
// content's SHA-256, which earns a one-year immutable Cache-Control instead of no-cache. The
// fixture packs a small site for each test and answers with counting_nonces(1), so two answers for
// the page draw the same nonces and can be compared.
std::string sha256_hex(std::string_view bytes) {
  platform::Sha256 sha;
  sha.update(bytes);
  return sha.hex_digest();
}

// Codings match by whole name and in any letter case, and spaces around tokens are ignored. A zero
// q in any written form refuses, and an explicit "br" entry overrides "*". A q that is above 1 or
// not a number admits nothing, and so does an empty field.
TEST(AcceptsBrotli, ReadsCodingsAndQualities) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"gzip, deflate, br, zstd", true},  // Chromium
      {"br", true},
      {"BR;Q=1", true},
      {"gzip;q=1.0, br;q=0.5", true},
      {"br;q=0", false},
      {"br; q=0.000", false},
      {"gzip, br;q=0, *", false},  // named refusal beats the wildcard
      {"*", true},
      {"*;q=0", false},
      {"gzip, deflate", false},  // Node's and curl's defaults
      {"", false},
      {"identity", false},
      {"brotli, xbr, br-x", false},  // other codings that merely contain the letters
      {"br;q=2", false},              // an unreadable q-value admits nothing
      {"br;q=abc", false},
      {" br ; q=0.1 ", true},
  };
  for (const auto& [field, expected] : cases) EXPECT_EQ(accepts_brotli(field), expected) << field;
}

// The comparison is weak, so the "W/" prefix is ignored and a strong "0123abcd" matches. "*"
// matches with or without spaces, and a list matches when any member does. An unquoted tag, an
// unterminated tag or a shorter prefix never matches.
TEST(NoneMatchNames, ComparesWeakly) {
  const std::string tag = "W/\"0123abcd\"";
  const std::vector<std::pair<std::string, bool>> cases{
      {"W/\"0123abcd\"", true},
      {"\"0123abcd\"", true},
      {"\"other\", W/\"0123abcd\"", true},
      {"*", true},
      {" * ", true},
      {"\"other\"", false},
      {"\"0123abc\"", false},
      {"0123abcd", false},  // unquoted: no entity tag at all
      {"W/\"0123abcd", false},
      {"", false},
  };
  for (const auto& [field, expected] : cases) {
    EXPECT_EQ(none_match_names(field, tag), expected) << field;
  }
}

// The digest start must be a whole dot-separated part of the file name itself. It must be
// lower-case hex and at least eight characters long. A folder, a dash-joined part or a shifted
// slice does not count.
TEST(NameHoldsDigest, OnlyAPartThatStartsTheDigest) {
  const std::string digest = sha256_hex("contenu");
  const std::string start = digest.substr(0, 16);
  const std::vector<std::pair<std::string, bool>> cases{
      {"/assets/vendor/supabase." + start + ".js", true},
      {"/assets/tus.min." + start + ".js", true},
      {"/assets/" + start + ".woff2", true},
      {"/assets/font." + digest.substr(0, 8) + ".woff2", true},
      {"/assets/font." + digest.substr(0, 7) + ".woff2", false},   // too short to mean anything
      {"/assets/font." + digest.substr(1, 16) + ".woff2", false},  // not its start
      {"/assets/font.0123456789abcdef.woff2", false},              // someone else's digest
      {"/" + start + "/font.woff2", false},                        // a folder is not the name
      {"/assets/font-" + start + ".woff2", false},
      {"/assets/font." + [&] {
         // Upper-casing the same hex makes the name miss, since the digest is matched in lower
         // case.
         std::string upper = start;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }() + ".woff2",
       false},
  };
  for (const auto& [key, expected] : cases) {
    EXPECT_EQ(name_holds_digest(key, digest), expected) << key;
  }
}

NonceSource counting_nonces(std::uint64_t first) {
  return [next = first]() mutable -> Result<std::uint64_t> { return next++; };
}

// There is no style-src here, so only default-src and script-src can appear in page policies.
const Policy small_policy{{"default-src", {"'self'"}},
                          {"script-src", {"'self'", "'unsafe-inline'"}}};

// Four hundred near-identical lines compress well, so the Brotli form is much smaller than the
// text.
std::string library_text() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "export function f" + std::to_string(i) + "() { return 1; }\n";
  return text;
}

// The fixed seed 7 gives the same 4096 bytes on every run. Random bytes do not compress, so this
// file is always sent plain.
std::string noise(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// The page holds an external script, an inline script and a style element, which gives the policy
// nonces and a hash to add.
const std::string kPage =
    "<!doctype html><html><head><style>p{}</style></head><body><p>Bonjour</p>"
    "<script src=\"./app.js\"></script><script>go()</script></body></html>";

// The library's key embeds the first 16 hex digits of its own digest, so it is cached forever.
// "old.0123456789abcdef.js" has a digest-like name that is not its own. The app parameter changes
// "/app.js" alone, and index [2] is the library.
std::vector<SourceFile> site(const std::string& app = library_text()) {
  const std::string library = library_text() + "// bibliothèque\n";
  return {
      {"/index.html", kPage},
      {"/app.js", app},
      {"/assets/lib." + sha256_hex(library).substr(0, 16) + ".js", library},
      {"/assets/old.0123456789abcdef.js", library},
      {"/assets/noise.bin", noise(4096)},
  };
}

// Names match exactly, including letter case. An absent header reads as "", so absent and empty
// cannot be told apart.
std::string header(const WebAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return "";
}

class WebServe : public ::testing::Test {
 protected:
  // packed_ is declared before assets_, so it is built first. assets_ loads from its table.
  WebServe() : packed_(*pack_files(site())), assets_(*WebAssets::load(packed_.table(), small_policy)) {}

  // On failure the test is marked failed and an empty WebAnswer is returned, so later checks fail
  // without dereferencing an error.
  WebAnswer get(std::string_view path, std::string_view accept = "", std::string_view tag = "") {
    Result<WebAnswer> answer = assets_.answer({path, accept, tag}, counting_nonces(1));
    EXPECT_TRUE(answer) << path;
    return answer ? std::move(*answer) : WebAnswer{};
  }

  PackedTable packed_;
  WebAssets assets_;
};

TEST_F(WebServe, SendsThePackedBytesToBrotliClientsAndTheFileToOthers) {
  const std::string library_key = site()[2].key;
  struct Case {
    std::string path;
    std::string key;
    std::string accept;
    bool brotli;
    std::string cache;
    bool varies;
  };
  // 31536000 seconds is 365 × 86400, one year.
  const std::string forever = "public, max-age=31536000, immutable";
  const std::vector<Case> cases{
      {"/app.js", "/app.js", "gzip, deflate, br", true, "no-cache", true},
      {"/app.js", "/app.js", "gzip, deflate", false, "no-cache", true},
      {"/app.js", "/app.js", "br;q=0", false, "no-cache", true},
      {library_key, library_key, "br", true, forever, true},
      {library_key, library_key, "", false, forever, true},
      // A digest-like name that is not this file's is revalidated like any other.
      {"/assets/old.0123456789abcdef.js", "/assets/old.0123456789abcdef.js", "br", true,
       "no-cache", true},
      // Brotli makes noise larger: it always goes out plain, whatever the client accepts.
      {"/assets/noise.bin", "/assets/noise.bin", "br", false, "no-cache", false},
  };
  // Vary is present even for plain answers to "/app.js", since that answer depends on
  // Accept-Encoding. Noise is never sent compressed, so it carries none.
  for (const Case& c : cases) {
    const WebAnswer answer = get(c.path, c.accept);
    const Asset* asset = packed_.table().find(c.key);
    ASSERT_NE(asset, nullptr) << c.key;
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(header(answer, "Cache-Control"), c.cache) << c.path;
    EXPECT_EQ(header(answer, "Vary"), c.varies ? "Accept-Encoding" : "") << c.path;
    EXPECT_EQ(header(answer, "Content-Encoding"), c.brotli ? "br" : "") << c.path << " " << c.accept;
    if (c.brotli) {
      // The table's own bytes, not a copy compressed again.
      EXPECT_EQ(answer.bytes().data(), asset->compressed.data()) << c.path;
      EXPECT_EQ(answer.bytes().size(), asset->compressed.size()) << c.path;
    } else {
      EXPECT_EQ(answer.bytes(), *packed_.table().read(c.key)) << c.path;
    }
    EXPECT_TRUE(header(answer, "ETag").starts_with("W/\"")) << c.path;
    EXPECT_EQ(header(answer, "Content-Security-Policy"), "") << c.path;
  }
  EXPECT_EQ(get("/app.js").content_type, "text/javascript");
}

// Each tag is replayed as sent, without its "W/" prefix, inside a list, and as "*". All four give
// 304 with no body and the same ETag and Cache-Control. "/some/page" falls back to the index, and
// an unrelated tag still gets 200.
TEST_F(WebServe, AnswersNotModifiedToACurrentCopy) {
  for (const std::string path : {"/app.js", "/assets/noise.bin", "/", "/some/page"}) {
    const WebAnswer full = get(path, "br");
    const std::string tag = header(full, "ETag");
    ASSERT_FALSE(tag.empty()) << path;
    for (const std::string& asked : {tag, tag.substr(2), "\"x\", " + tag, std::string("*")}) {
      const WebAnswer answer = get(path, "br", asked);
      EXPECT_EQ(answer.status, 304) << path << " " << asked;
      EXPECT_TRUE(answer.bytes().empty()) << path;
      EXPECT_EQ(header(answer, "ETag"), tag) << path;
      EXPECT_EQ(header(answer, "Cache-Control"), header(full, "Cache-Control")) << path;
      // The copy keeps the policy that matches its nonces.
      EXPECT_EQ(header(answer, "Content-Security-Policy"), "") << path;
    }
    EXPECT_EQ(get(path, "br", "W/\"another\"").status, 200) << path;
  }
  // "/app.js" and the old library differ in content, so their tags differ too.
  EXPECT_NE(header(get("/app.js"), "ETag"), header(get("/assets/old.0123456789abcdef.js"), "ETag"));
}

// Two answers drawn from counting_nonces(1) give the same page, one plain and one compressed.
// decompress needs the expected plain size.
TEST_F(WebServe, CompletesThePageOnEveryAnswerUnderOneValidator) {
  const WebAnswer plain = get("/", "gzip");
  const WebAnswer compressed = get("/", "gzip, br");
  EXPECT_EQ(plain.content_type, "text/html");
  EXPECT_EQ(header(plain, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(plain, "Vary"), "Accept-Encoding");
  EXPECT_EQ(header(plain, "Content-Encoding"), "");
  EXPECT_EQ(header(compressed, "Content-Encoding"), "br");
  // Same nonces drawn for both: the Brotli answer is the same page.
  const std::string text(plain.bytes());
  EXPECT_EQ(decompress(compressed.bytes(), text.size()), text);
  EXPECT_LT(compressed.bytes().size(), text.size());
  const std::regex nonce("nonce=\"([0-9]+)\"");
  std::smatch found;
  // The first nonce in the text must appear in the policy header.
  ASSERT_TRUE(std::regex_search(text, found, nonce));
  EXPECT_NE(header(plain, "Content-Security-Policy").find("'nonce-" + found[1].str() + "'"),
            std::string::npos);

  // Other nonces, the same validator: the page is the same page.
  Result<WebAnswer> later = assets_.answer({"/", "", ""}, counting_nonces(1000));
  ASSERT_TRUE(later);
  EXPECT_NE(later->bytes(), plain.bytes());
  EXPECT_EQ(header(*later, "ETag"), header(plain, "ETag"));

  // Another policy, or another script admitted by it, makes another page.
  const Policy stricter{{"default-src", {"'none'"}}, {"script-src", {"'self'"}}};
  const WebAssets other_policy = *WebAssets::load(packed_.table(), stricter);
  EXPECT_NE(header(*other_policy.answer({"/", "", ""}), "ETag"), header(plain, "ETag"));
  // Changing only "/app.js" changes its hash in script-src, and with it the page's tag.
  const PackedTable other_script(*pack_files(site(library_text() + "// changed\n")));
  const WebAssets other_scripts = *WebAssets::load(other_script.table(), small_policy);
  EXPECT_NE(header(*other_scripts.answer({"/", "", ""}), "ETag"), header(plain, "ETag"));
}

// An index holding only "<p>" is enough to load, while an empty pack has no page and fails.
TEST(WebAssetsLoad, NeedsAReadablePage) {
  const PackedTable without(*pack_files({{"/index.html", "<p>"}}));
  EXPECT_TRUE(WebAssets::load(without.table(), small_policy));
  const PackedTable empty_table(Pack{});
  EXPECT_FALSE(WebAssets::load(empty_table.table(), small_policy));
}

}  // namespace
}  // namespace kivora::assets
