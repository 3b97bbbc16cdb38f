// Packing the page: HTML preparation, script hashes, the perfect hash and the generated table.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "assets/generator/html_nonces.h"
#include "assets/generator/pack.h"
#include "assets/generator/perfect_hash_builder.h"
#include "assets/generator/script_hash.h"
#include "assets/nonce_placeholders.h"
#include "assets/resolve.h"
#include "assets/table.h"

namespace kivora::assets {
namespace {

// This is the attribute prepare_page inserts right after the tag name; the test builds it from the
// same placeholder constants, so it follows any change to them.
const std::string script_nonce = "nonce=\"" + std::string(script_nonce_placeholder) + "\"";
const std::string style_nonce = "nonce=\"" + std::string(style_nonce_placeholder) + "\"";

struct PageCase {
  std::string name;
  std::string html;
  std::string expected_text;
  std::vector<std::string> expected_inline_scripts;
};

class PreparePage : public testing::TestWithParam<PageCase> {};

// Each case checks both the rewritten text and the inline script bodies, which come back in
// document order, byte for byte.
TEST_P(PreparePage, WritesPlaceholdersAndCollectsInlineScripts) {
  const PageCase& c = GetParam();
  Result<PreparedPage> page = prepare_page(c.html);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->text, c.expected_text);
  EXPECT_EQ(page->inline_scripts, c.expected_inline_scripts);
}

// External scripts and style elements get a nonce placeholder, while inline scripts stay as
// written and are collected for hashing. Text inside scripts, comments and textareas is not read
// as tags, and tag names match in any case while attribute case is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreparePage,
    testing::Values(
        PageCase{"external_and_inline_scripts",
                 "<script src=\"a.js\"></script><script>go();</script>",
                 "<script " + script_nonce + " src=\"a.js\"></script><script>go();</script>",
                 {"go();"}},
        PageCase{
            "style_element", "<style>p{}</style>", "<style " + style_nonce + ">p{}</style>", {}},
        PageCase{
            "upper_case_tags",
            "<SCRIPT SRC=a.js></SCRIPT><STYLE>p{}</STYLE>",
            "<SCRIPT " + script_nonce + " SRC=a.js></SCRIPT><STYLE " + style_nonce + ">p{}</STYLE>",
            {}},
        PageCase{"quoted_greater_than_in_attribute",
                 "<script src=\"a.js\" data-x='1>2'></script>",
                 "<script " + script_nonce + " src=\"a.js\" data-x='1>2'></script>",
                 {}},
        PageCase{"script_text_kept_byte_for_byte",
                 "<script>\n  if (a < b && c > d) x('<p>');\n</script>",
                 "<script>\n  if (a < b && c > d) x('<p>');\n</script>",
                 {"\n  if (a < b && c > d) x('<p>');\n"}},
        PageCase{"markup_inside_script_is_not_a_tag",
                 "<script>s = '<style>';</script><style>p{}</style>",
                 "<script>s = '<style>';</script><style " + style_nonce + ">p{}</style>",
                 {"s = '<style>';"}},
        PageCase{"comments_and_text_areas_are_left_alone",
                 "<!-- <script src=x.js></script> --><textarea><style></textarea>",
                 "<!-- <script src=x.js></script> --><textarea><style></textarea>",
                 {}},
        PageCase{"stylesheet_links_take_no_nonce",
                 "<link rel=\"stylesheet\" href=\"s.css\">",
                 "<link rel=\"stylesheet\" href=\"s.css\">",
                 {}},
        PageCase{"two_inline_scripts_in_order",
                 "<script>one()</script><p>x</p><script>two()</script>",
                 "<script>one()</script><p>x</p><script>two()</script>",
                 {"one()", "two()"}}),
    [](const auto& info) { return info.param.name; });

struct RefusedPage {
  std::string name;
  std::string html;
  std::string message_part;
};

class PreparePageRefuses : public testing::TestWithParam<RefusedPage> {};

TEST_P(PreparePageRefuses, NamesTheLine) {
  Result<PreparedPage> page = prepare_page(GetParam().html);
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().find(GetParam().message_part), std::string::npos) << page.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreparePageRefuses,
    testing::Values(
        RefusedPage{"event_handler_attribute", "<p>\n<button onclick=\"go()\">x</button>",
                    "line 2: the attribute onclick of <button>"},
        RefusedPage{"style_attribute", "<div style=\"color:red\">x</div>", "attribute style"},
        RefusedPage{"hand_written_nonce", "<script nonce=\"1\" src=a.js></script>",
                    "already has a nonce"},
        RefusedPage{"unclosed_script", "<script>go()", "line 1: <script> is never closed"},
        RefusedPage{"unterminated_quote", "<a href=\"x>", "never closed"}),
    [](const auto& info) { return info.param.name; });

// The hash is base64 of SHA-256, wrapped in quotes with its prefix so it can go straight into a
// policy; the non-ASCII input checks that raw bytes are hashed.
TEST(ScriptHash, IsBase64OfSha256InPolicySyntax) {
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
  EXPECT_EQ(script_hash("\xc3\xa9"), "'sha256-SplVfkAzw1Od4utlRyAXytX5VX96BiWgnxw/biumnEw='");
}

// Counts run from one key to five hundred; for each count, a PerfectHash rebuilt from only the
// seed and displacements must find the slot the builder chose.
TEST(PerfectHash, GivesEveryKeyItsOwnSlot) {
  for (std::size_t count : {1u, 2u, 3u, 12u, 64u, 500u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i)
      keys.push_back("/assets/file-" + std::to_string(i) + ".png");
    Result<PerfectHashLayout> layout = build_perfect_hash(keys);
    ASSERT_TRUE(layout) << count << ": " << layout.error();
    const PerfectHash hash{layout->seed, layout->displacements};
    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(hash.slot(keys[i], count), layout->slots[i]);
      slots.insert(layout->slots[i]);
    }
    // Distinct slots, as many as there are keys, whose largest is count - 1, can only be 0 to
    // count - 1: for 3 keys that is {0, 1, 2}, so the table wastes no slot.
    EXPECT_EQ(slots.size(), count);
    EXPECT_EQ(*slots.rbegin(), count - 1);
  }
}

// Two equal keys cannot get distinct slots, so the build must fail.
TEST(PerfectHash, RefusesDuplicateKeys) {
  const std::vector<std::string> keys{"/a", "/b", "/a"};
  EXPECT_FALSE(build_perfect_hash(keys));
}

// One page with a style, an external script and an inline script, scripts in two folders, plain
// text, and an empty file to cover zero lengths.
std::vector<SourceFile> small_site() {
  return {
      {"/index.html", "<style>b{}</style><script src=\"x.js\"></script><script>one()</script>"},
      {"/x.js", "x()"},
      {"/lib/y.js", "y()"},
      {"/notes.txt", "du texte"},
      {"/empty.txt", ""},
  };
}

// In byte order of keys, /lib/y.js comes before /x.js ('l' sorts before 'x'), which is why the
// hash of y() is listed first.
TEST(PackFiles, HashesEveryScriptAndStoresThePreparedHtml) {
  Result<Pack> pack = pack_files(small_site());
  ASSERT_TRUE(pack) << pack.error();
  const PackedTable packed(std::move(*pack));
  const Table& table = packed.table();

  // Global hashes follow the key order; the page's own hashes come after them.
  EXPECT_EQ(table.script_hashes("/index.html"),
            (std::vector<std::string_view>{script_hash("y()"), script_hash("x()"),
                                           script_hash("one()")}));
  // A file that is not HTML still carries the global hashes, but no page's own.
  EXPECT_EQ(table.script_hashes("/notes.txt"),
            (std::vector<std::string_view>{script_hash("y()"), script_hash("x()")}));
  // The stored page keeps the placeholders, not nonces.
  EXPECT_EQ(table.read("/index.html"), "<style " + style_nonce + ">b{}</style><script " +
                                           script_nonce +
                                           " src=\"x.js\"></script><script>one()</script>");
  EXPECT_EQ(table.read("/notes.txt"), "du texte");
  // An empty file reads back as an empty string, not as absent.
  EXPECT_EQ(table.read("/empty.txt"), "");
}

TEST(PackFiles, LooksUpOnlyExactKeys) {
  Result<Pack> pack = pack_files(small_site());
  ASSERT_TRUE(pack);
  const PackedTable packed(std::move(*pack));
  for (std::string_view key : {"/index.html", "/x.js", "/lib/y.js", "/notes.txt", "/empty.txt"}) {
    const Asset* asset = packed.table().find(key);
    ASSERT_NE(asset, nullptr) << key;
    EXPECT_EQ(asset->key, key);
  }
  // Near misses: empty, root, no leading slash, a shorter extension, another case, a directory
  // prefix and a trailing slash all fail to match.
  for (std::string_view key :
       {"", "/", "index.html", "/index.htm", "/x.JS", "/lib", "/notes.txt/"}) {
    EXPECT_EQ(packed.table().find(key), nullptr) << key;
    EXPECT_FALSE(packed.table().read(key)) << key;
  }
}

// Without /index.html the pack fails with this exact message, whatever other pages exist.
TEST(PackFiles, RequiresAnIndexPage) {
  Result<Pack> pack = pack_files({{"/other.html", "<p>"}});
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error(), "the frontend folder has no index.html");
}

TEST(PackFiles, NamesTheFileOfRefusedMarkup) {
  Result<Pack> pack = pack_files({{"/index.html", "<p>"}, {"/aide.html", "<a onclick=x>"}});
  ASSERT_FALSE(pack);
  // rfind at position 0 is a starts-with test: the message begins with the file's key, then its
  // line.
  EXPECT_EQ(pack.error().rfind("/aide.html, line 1:", 0), 0u) << pack.error();
}

// An entry whose bytes do not decompress counts as absent: the request falls through to the page.
TEST(Table, TreatsUndecodableEntriesAsAbsent) {
  Result<Pack> pack = pack_files(small_site());
  ASSERT_TRUE(pack);
  for (PackedAsset& asset : pack->assets) {
    // Halving the compressed bytes leaves a stream that cannot decompress.
    if (asset.key == "/notes.txt") asset.compressed.resize(asset.compressed.size() / 2);
    if (asset.key == "/x.js") asset.size += 1;  // expands to less than announced
  }
  const PackedTable packed(std::move(*pack));
  EXPECT_FALSE(packed.table().read("/notes.txt"));
  EXPECT_FALSE(packed.table().read("/x.js"));

  // resolve answers the request for the unreadable file with the entry of /index.html.
  std::optional<ResolvedAsset> resolved = resolve(packed.table(), "/notes.txt");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->key, "/index.html");
}

// The table compiled into the binary holds exactly the site's files, byte for byte: the generated
// source escapes every byte value correctly.
TEST(BundledTable, MatchesTheSiteFolder) {
  // KIVORA_TEST_SITE is the site folder given by the build; packing it again here gives the
  // expected table.
  Result<std::vector<SourceFile>> files = read_frontend(KIVORA_TEST_SITE);
  ASSERT_TRUE(files) << files.error();
  Result<Pack> expected = pack_files(*files);
  ASSERT_TRUE(expected);
  const PackedTable packed(std::move(*expected));

  const Table& bundled = bundled_table();
  ASSERT_EQ(bundled.assets().size(), files->size());
  for (const SourceFile& file : *files) {
    std::optional<std::string> bytes = bundled.read(file.key);
    ASSERT_TRUE(bytes) << file.key;
    EXPECT_EQ(*bytes, *packed.table().read(file.key)) << file.key;
    EXPECT_EQ(bundled.script_hashes(file.key), packed.table().script_hashes(file.key)) << file.key;
    // HTML is stored prepared, so only other files must equal their source bytes; HTML was
    // compared with the fresh pack above.
    if (!file.key.ends_with(".html")) {
      EXPECT_EQ(*bytes, file.bytes) << file.key;
    }
  }
}

}  // namespace
}  // namespace kivora::assets
