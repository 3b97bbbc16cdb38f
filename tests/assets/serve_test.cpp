// Serving the test site: path resolution, content types and the completed policy per response.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assets/content_type.h"
#include "assets/generator/script_hash.h"
#include "assets/nonce_placeholders.h"
#include "assets/resolve.h"
#include "assets/serve.h"
#include "assets/table.h"

namespace kivora::assets {
namespace {

// Tests how the asset server answers request paths from the bundled test table. candidate_keys
// turns a path into the ordered table keys to try, path_of_target cuts the query and fragment off
// a request target, and content_type picks a type from the key and the bytes. serve combines these
// into a Response. For some pages that response also carries a content policy, built from the
// configured Policy plus nonces from a NonceSource and script hashes. Other files carry no policy
// and keep the table's bytes unchanged. counting_nonces makes the nonces predictable, and tests
// that pass no source use serve's default generator.
struct CandidateCase {
  std::string path;
  std::vector<std::string> keys;
};

// The order is the decoded path, then that path with ".html", then as a folder's index.html, and
// finally "/index.html". One trailing slash is cut first, so "//" gives "/". An escape is decoded
// only when two hex digits follow it, so "%zz" and a lone "%4" stay as written and "/%41%7a%zz%4"
// becomes "/Az%zz%4". An empty path and "/" give only the fallback.
TEST(CandidateKeys, FollowTheResolutionOrder) {
  const std::vector<CandidateCase> cases{
      {"/", {"/index.html"}},
      {"", {"/index.html"}},
      {"/library", {"/library", "/library.html", "/library/index.html", "/index.html"}},
      {"/assets/", {"/assets", "/assets.html", "/assets/index.html", "/index.html"}},
      {"/guide/", {"/guide", "/guide.html", "/guide/index.html", "/index.html"}},
      {"/notes%20de%20version.txt",
       {"/notes de version.txt", "/notes de version.txt.html", "/notes de version.txt/index.html",
        "/index.html"}},
      // One trailing slash goes, before decoding: an encoded slash stays part of the name.
      {"/a%2F", {"/a/", "/a/.html", "/a//index.html", "/index.html"}},
      {"//", {"/", "/.html", "//index.html", "/index.html"}},
      {"/%41%7a%zz%4", {"/Az%zz%4", "/Az%zz%4.html", "/Az%zz%4/index.html", "/index.html"}},
  };
  // Streaming the path names the failing case in the test output.
  for (const CandidateCase& c : cases) EXPECT_EQ(candidate_keys(c.path), c.keys) << c.path;
}

// The path ends at whichever of '?' and '#' comes first, so "#y?x" also gives "/a.txt". An encoded
// "%3F" is not decoded at this step. A target that is only a query gives an empty path, which
// candidate_keys maps to the index.
TEST(PathOfTarget, DropsQueryAndFragment) {
  EXPECT_EQ(path_of_target("/a.txt?x=1#y"), "/a.txt");
  EXPECT_EQ(path_of_target("/a.txt#y?x"), "/a.txt");
  EXPECT_EQ(path_of_target("/%3F"), "/%3F");
  EXPECT_EQ(path_of_target("?only"), "");
}

struct ContentTypeCase {
  std::string key;
  std::string bytes;
  std::string type;
};

// Known text extensions decide by name, whatever their letter case. Other keys fall to a byte
// signature, and that signature wins over the extension, so "/logo.bin" is image/png. A name alone
// never earns an image type: "/json.png" holding "{}" and a cut-off signature both become
// text/html. Unknown kinds also become text/html, including .webmanifest, .sql, no extension, and
// a RIFF file that is not WEBP.
TEST(ContentType, ExtensionForTextThenSignatureThenHtml) {
  const std::string png = "\x89PNG\r\n\x1a\n....";
  const std::string ole = std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + "....";
  // The RIFF cases pass an explicit length of 16 because their bytes hold NULs, which would
  // otherwise end the string early.
  const std::vector<ContentTypeCase> cases{
      {"/index.html", "", "text/html"},
      {"/A.HTML", "", "text/html"},
      {"/sw.js", "", "text/javascript"},
      {"/catalog.json", "{}", "application/json"},
      {"/LISEZ-MOI.txt", "texte", "text/plain"},
      {"/style.css", "", "text/css"},
      {"/manifest.webmanifest", "{}", "text/html"},
      {"/supabase/migrations/x.sql", "select 1;", "text/html"},
      {"/no-extension", "plain words", "text/html"},
      {"/dir.v2/file", png, "image/png"},  // a dot in a folder name is no extension
      {"/assets/logo.png", png, "image/png"},
      {"/logo.bin", png, "image/png"},
      {"/a.webp", std::string("RIFF\x10\0\0\0WEBPVP8L", 16), "image/webp"},
      {"/a.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "text/html"},
      {"/Kivora-Setup.msi", ole, "application/x-ole-storage"},
      {"/short.png", "\x89PN", "text/html"},
      {"/json.png", "{}", "text/html"},
  };
  for (const ContentTypeCase& c : cases) EXPECT_EQ(content_type(c.key, c.bytes), c.type) << c.key;
}

// A nonce source with known values, so that texts and headers can be compared exactly.
NonceSource counting_nonces(std::uint64_t first) {
  // The init-captured counter lives inside the mutable lambda, so counting_nonces(1) yields 1, 2,
  // 3 on successive calls and never fails.
  return [next = first]() mutable -> Result<std::uint64_t> { return next++; };
}

// serve adds to script-src and style-src, and default-src must come through as configured.
const Policy small_policy{{"default-src", {"'self'"}},
                          {"style-src", {"'self'", "'unsafe-inline'"}},
                          {"script-src", {"'self'", "'unsafe-inline'"}}};

// html means the response must carry a content policy. Only the other files are compared byte for
// byte, since pages get their placeholders replaced.
struct ServeCase {
  std::string path;
  std::string key;
  std::string type;
  bool html;
};

// "/library" and "/assets/" match no file and fall back to the index. "/aide/" finds "/aide.html"
// once its slash is cut. "/guide" reaches "/guide/index.html" as its third candidate. The
// .webmanifest and .sql files are typed text/html yet carry no policy, so a policy does not follow
// the content type alone.
TEST(Serve, ResolvesTheTestSite) {
  const std::vector<ServeCase> cases{
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"/library", "/index.html", "text/html", true},
      {"/assets/", "/index.html", "text/html", true},
      {"/aide", "/aide.html", "text/html", true},
      {"/aide/", "/aide.html", "text/html", true},
      {"/guide/", "/guide/index.html", "text/html", true},
      {"/guide", "/guide/index.html", "text/html", true},
      {"/sw.js", "/sw.js", "text/javascript", false},
      {"/catalog.json", "/catalog.json", "application/json", false},
      {"/LISEZ-MOI.txt", "/LISEZ-MOI.txt", "text/plain", false},
      {"/notes%20de%20version.txt", "/notes de version.txt", "text/plain", false},
      {"/%4C%49SEZ-MOI.txt", "/LISEZ-MOI.txt", "text/plain", false},
      {"/manifest.webmanifest", "/manifest.webmanifest", "text/html", false},
      {"/supabase/migrations/20261122_exemple.sql", "/supabase/migrations/20261122_exemple.sql",
       "text/html", false},
      {"/assets/logo.png", "/assets/logo.png", "image/png", false},
      {"/assets/featured-world.webp", "/assets/featured-world.webp", "image/webp", false},
      {"/Kivora-Setup.msi", "/Kivora-Setup.msi", "application/x-ole-storage", false},
  };
  for (const ServeCase& c : cases) {
    // Each case gets a fresh source that starts from 1.
    Result<Response> response = serve(bundled_table(), c.path, small_policy, counting_nonces(1));
    ASSERT_TRUE(response) << c.path << ": " << response.error();
    EXPECT_EQ(response->key, c.key) << c.path;
    EXPECT_EQ(response->content_type, c.type) << c.path;
    EXPECT_EQ(response->content_policy.has_value(), c.html) << c.path;
    if (!c.html) {
      EXPECT_EQ(response->body, *bundled_table().read(c.key)) << c.path;
    }
  }
}

// No nonce source is given. The installer needs none, and its leading bytes must survive serving
// untouched.
TEST(Serve, InstallerKeepsItsSignature) {
  Result<Response> response = serve(bundled_table(), "/Kivora-Setup.msi", small_policy);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body.substr(0, 8), std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8));
}

// Collects capture group 1 of each match, in text order. A pattern without a group gives empty
// strings.
std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// Splits "a b c; d e" into directive name → sources.
std::map<std::string, std::vector<std::string>> directives(const std::string& header) {
  // A repeated directive name appends to the same list. A piece with a name but no sources, or an
  // empty piece, adds no entry, because the map is only touched when a source is read.
  std::map<std::string, std::vector<std::string>> parsed;
  std::istringstream in(header);
  std::string directive;
  while (std::getline(in, directive, ';')) {
    std::istringstream words(directive);
    std::string name, source;
    words >> name;
    while (words >> source) parsed[name].push_back(source);
  }
  return parsed;
}

// The seen set spans all three loads, so all nine nonces must differ within and across responses.
TEST(Serve, IndexGetsFreshNoncesEqualInTextAndHeader) {
  std::set<std::string> seen;
  for (int load = 0; load < 3; ++load) {
    Result<Response> response = serve(bundled_table(), "/", small_policy);  // the real generator
    ASSERT_TRUE(response) << response.error();
    const std::string& page = response->body;
    EXPECT_EQ(page.find(script_nonce_placeholder), std::string::npos);
    EXPECT_EQ(page.find(style_nonce_placeholder), std::string::npos);

    const auto script_nonces = matches(page, "<script nonce=\"([0-9]+)\"");
    const auto style_nonces = matches(page, "<style nonce=\"([0-9]+)\"");
    // The bundled index holds two nonce-bearing scripts and one nonce-bearing style element.
    ASSERT_EQ(script_nonces.size(), 2u);
    ASSERT_EQ(style_nonces.size(), 1u);
    for (const auto& nonce : {script_nonces[0], script_nonces[1], style_nonces[0]}) {
      EXPECT_TRUE(seen.insert(nonce).second) << "nonce " << nonce << " was drawn twice";
    }

    // script-src: configured sources, the page's nonces in text order, every .js file's hash,
    // then the hashes of the page's inline scripts, computed here from the served text.
    std::vector<std::string> expected_script_src{"'self'", "'unsafe-inline'"};
    for (const auto& nonce : script_nonces) expected_script_src.push_back("'nonce-" + nonce + "'");
    for (std::string_view js : {"/sw.js", "/vendor/premier.js", "/vendor/second.js"}) {
      expected_script_src.push_back(script_hash(*bundled_table().read(js)));
    }
    // Only bare "<script>" tags match, so scripts that carry a nonce are not hashed. The lazy
    // quantifier ends each match at its own "</script>", and [\s\S] also spans newlines.
    const std::regex inline_script("<script>([\\s\\S]*?)</script>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), inline_script);
         it != std::sregex_iterator(); ++it) {
      expected_script_src.push_back(script_hash((*it)[1].str()));
    }
    const auto policy = directives(*response->content_policy);
    EXPECT_EQ(policy.at("script-src"), expected_script_src);
    // style-src only gains the one style nonce, with no hashes.
    EXPECT_EQ(
        policy.at("style-src"),
        (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + style_nonces[0] + "'"}));
    EXPECT_EQ(policy.at("default-src"), std::vector<std::string>{"'self'"});
  }
}

// Both paths reach the same file, yet each answer draws its own nonces, so the bodies and policies
// must differ.
TEST(Serve, UnknownPathsServeTheIndexWithTheirOwnNonces) {
  Result<Response> first = serve(bundled_table(), "/library", small_policy);
  Result<Response> second = serve(bundled_table(), "/assets/", small_policy);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->key, "/index.html");
  EXPECT_EQ(second->key, "/index.html");
  EXPECT_NE(first->body, second->body);
  EXPECT_NE(*first->content_policy, *second->content_policy);
}

// "/aide" resolves to "/aide.html", and only that page's inline script is hashed, listed last. A
// size of six leaves no room for nonces, which shows this page draws none even with a counting
// source.
TEST(Serve, PagesCarryOnlyTheirOwnInlineHashes) {
  Result<Response> help = serve(bundled_table(), "/aide", small_policy, counting_nonces(1));
  ASSERT_TRUE(help);
  const auto script_src = directives(*help->content_policy).at("script-src");
  EXPECT_EQ(script_src.back(),
            script_hash("document.getElementById('help').dataset.ready = 'oui';"));
  EXPECT_EQ(script_src.size(), 2u + 3u + 1u);  // configured, three .js files, one inline script
  EXPECT_EQ(directives(*help->content_policy).at("style-src").size(), 2u);  // no style element
}

// A failing source makes the index fail, and the source's own message comes back. A JSON file
// still serves, because no nonce is drawn for it.
TEST(Serve, ReportsANonceThatCannotBeDrawn) {
  const NonceSource broken = []() -> Result<std::uint64_t> { return fail("no entropy"); };
  Result<Response> response = serve(bundled_table(), "/", small_policy, broken);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "no entropy");
  EXPECT_TRUE(serve(bundled_table(), "/catalog.json", small_policy, broken));
}

}  // namespace
}  // namespace kivora::assets
