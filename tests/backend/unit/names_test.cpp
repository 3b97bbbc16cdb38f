// Object names, bucket ids, media types and cache lifetimes as the storage API accepts them.

#include <gtest/gtest.h>

#include "backend/db/pool.h"
#include "backend/service/options.h"
#include "backend/storage/media_type.h"
#include "backend/storage/object_name.h"

namespace kivora::backend {
namespace {

// Refused: empty, leading, trailing or doubled slashes; "." and ".." segments; backslashes;
// control bytes; invalid UTF-8; a name over the length limit. The NUL case gives its length
// explicitly, because a plain literal would end at the NUL.
TEST(ObjectNames, AcceptsFolderPathsAndRefusesTraversalAndTricks) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"u/g/cover-0-1700000000000.png", true},
      {"u/g/my file 100%\xC3\xA9.png", true},
      {"a", true},
      {"", false},
      {"../etc/passwd", false},
      {"u/../x", false},
      {"u/./x", false},
      {"u/..", false},
      {"/u/x", false},
      {"u//x", false},
      {"u/x/", false},
      {"u\\..\\x", false},
      {std::string("u/x\0.png", 8), false},
      {"u/x\n.png", false},
      {"u/\x7f", false},
      {"u/\xC3", false},          // cut UTF-8
      {"u/\xC0\xAF", false},      // overlong '/'
      {"u/\xED\xA0\x80", false},  // a surrogate
      {"u/" + std::string(1100, 'x'), false},
      {"u/...", true},  // three dots name a file, not a parent
  };
  for (const auto& c : cases) EXPECT_EQ(valid_object_name(c.name), c.valid) << c.name;
}

// In every case here the extension comes from the object, not from the request. Other dots become
// '_', path prefixes are dropped, control, bidi and invisible characters are removed, reserved
// device names get '_', and a 300-character request is cut to 120 before the extension.
TEST(DownloadNames, KeepTheObjectsOwnExtensionAndNothingThatCouldPassForAnother) {
  struct Case {
    std::string requested;
    const char* object;
    std::string offered;
  } cases[] = {
      {"", "u/g/cover-0-1.png", "cover-0-1.png"},
      {"Affiche", "u/g/cover.png", "Affiche.png"},
      {"Affiche.png", "u/g/cover.png", "Affiche.png"},
      {"AFFICHE.PNG", "u/g/cover.png", "AFFICHE.png"},
      {"Setup.exe", "u/g/build-1.zip", "Setup_exe.zip"},
      {"Star Miner 1.2.zip", "u/g/build-1.zip", "Star Miner 1_2.zip"},
      {"photo.png.exe", "u/g/cover.png", "photo_png_exe.png"},
      {"../../etc/passwd", "u/g/cover.png", "passwd.png"},
      {"C:\\Windows\\evil.bat", "u/g/cover.png", "evil_bat.png"},
      {"Jeu\u202Egnp.exe", "u/g/cover.png", "Jeugnp_exe.png"},             // right-to-left override
      {"Jeu\u2066\u2069\u200F.exe", "u/g/b.zip", "Jeu_exe.zip"},         // other bidi controls
      {"\u200B\uFEFF.hidden", "u/g/cover.png", "hidden.png"},              // invisible, then a dot
      {"...", "u/g/cover.png", "cover.png"},
      {"a\r\nb\tc\u2028d", "u/g/cover.png", "abcd.png"},
      {"a<b>c:d\"e|f?g*h", "u/g/cover.png", "a_b_c_d_e_f_g_h.png"},
      {"con", "u/g/cover.png", "con_.png"},
      {"LPT1.zip", "u/g/b.zip", "LPT1_.zip"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE", "u/g/b.zip", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE.zip"},
      {std::string("bad\xC3utf8\xFF\0x", 11), "u/g/b.zip", "badutf8x.zip"},
      {"x", "u/g/README", "x"},                     // no extension to keep
      {"x.sh", "u/g/.profile", "x_sh"},             // a leading dot is no extension
      {"x", "u/g/b.tar\u202E.gz", "x.gz"},
      {"x", "u/g/odd.ex e", "x"},                   // not an extension either
      {"", "u/g/\u202Egnp.exe", "gnp.exe"},                // the object's own name, made plain
      {std::string(300, 'a'), "u/g/b.zip", std::string(120, 'a') + ".zip"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(download_name(c.requested, c.object), c.offered) << c.requested << " / " << c.object;
  }
}

// Letters, digits, '-', '_' and '.' pass. "..", slashes, spaces, percent escapes and non-ASCII are
// refused.
TEST(BucketIds, ArePlainNames) {
  EXPECT_TRUE(valid_bucket_id("game-media"));
  EXPECT_TRUE(valid_bucket_id("game_builds.v2"));
  for (const char* id : {"", "..", "a/b", "a b", "a%2f", "é"})
    EXPECT_FALSE(valid_bucket_id(id)) << id;
}

TEST(MediaTypes, AreNormalisedAndMatchedAgainstTheBucketList) {
  EXPECT_EQ(media_type_essence("Image/PNG; charset=binary"), "image/png");
  EXPECT_EQ(media_type_essence(" application/zip "), "application/zip");
  for (const char* bad : {"", "png", "image/", "/png", "image/png\r\nX-Injected: 1", "a b/c"}) {
    EXPECT_FALSE(media_type_essence(bad)) << bad;
  }
  const std::vector<std::string> images{"image/png", "image/jpeg", "image/webp"};
  EXPECT_TRUE(media_type_allowed("image/png", images));
  EXPECT_FALSE(media_type_allowed("image/gif", images));
  EXPECT_FALSE(media_type_allowed("image/svg+xml", images));
  EXPECT_TRUE(media_type_allowed("video/webm", {"video/*"}));
  EXPECT_FALSE(media_type_allowed("videos/webm", {"video/*"}));
  EXPECT_TRUE(media_type_allowed("anything/at-all", {}));
}

// Bare digits become max-age; a full value passes unchanged. An empty value or one with CR/LF is
// refused, so no second header can be added.
TEST(CacheControl, TakesSecondsOrAPlainHeaderValue) {
  EXPECT_EQ(cache_control_value("3600"), "max-age=3600");
  EXPECT_EQ(cache_control_value("max-age=60, public"), "max-age=60, public");
  EXPECT_FALSE(cache_control_value(""));
  EXPECT_FALSE(cache_control_value("1\r\nSet-Cookie: a=b"));
}

// Both --data and --db are required. A port above 65535, a short JWT secret, an unknown flag or a
// flag missing its value is refused; error() carries the message.
TEST(Options, NeedDataAndDatabaseAndRefuseShortSecrets) {
  auto parsed = parse_options(
      {"--data", "d", "--db", "host=/x", "--port", "0", "--require-email-confirmation"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->port, 0);
  EXPECT_TRUE(parsed->require_email_confirmation);
  EXPECT_TRUE(parsed->jwt_secret.empty());
  // --help parses without --data or --db.
  EXPECT_TRUE(parse_options({"--help"})->help);
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--db", "x"},
                                             {"--data", "d"},
                                             {"--data", "d", "--db", "x", "--port", "70000"},
                                             {"--data", "d", "--db", "x", "--jwt-secret", "short"},
                                             {"--data", "d", "--db", "x", "--frobnicate"},
                                             {"--data"}}) {
    EXPECT_FALSE(parse_options(arguments)) << arguments.back();
  }
}

// Defaults are 1000 rows and 3600-second tokens. Zero, negative and non-numeric values are refused
// for both settings.
TEST(Options, LimitsDefaultToTheHostedValuesAndCanBeSet) {
  auto defaults = parse_options({"--data", "d", "--db", "x"});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->max_rows, 1000u);
  EXPECT_EQ(defaults->access_token_seconds, 3600);
  auto set = parse_options({"--data", "d", "--db", "x", "--max-rows", "25", "--jwt-expiry", "90",
                            "--upload-expiry", "60", "--max-open-uploads", "3", "--auth-db",
                            "user=a", "--storage-db", "user=s"});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->max_rows, 25u);
  EXPECT_EQ(set->access_token_seconds, 90);
  EXPECT_EQ(set->upload_expiry_seconds, 60);
  EXPECT_EQ(set->max_open_uploads, 3u);
  EXPECT_EQ(set->auth_conninfo, "user=a");
  EXPECT_EQ(set->storage_conninfo, "user=s");
  for (const char* bad : {"0", "-1", "x"}) {
    EXPECT_FALSE(parse_options({"--data", "d", "--db", "x", "--max-rows", bad})) << bad;
    EXPECT_FALSE(parse_options({"--data", "d", "--db", "x", "--jwt-expiry", bad})) << bad;
  }
}

// Replaces only the user, for both the key=value and URI forms. Values come back single-quoted, a
// URI password is kept, and an unterminated quote is refused.
TEST(ConnectionStrings, TakeAnotherUserInEitherForm) {
  EXPECT_EQ(*conninfo_as("host=/tmp/s port=5432 dbname=postgres user=postgres", "authenticator"),
            "dbname='postgres' host='/tmp/s' port='5432' user='authenticator'");
  EXPECT_EQ(*conninfo_as("postgresql://u:p@localhost:5433/db", "supabase_auth_admin"),
            "password='p' dbname='db' host='localhost' port='5433' user='supabase_auth_admin'");
  EXPECT_FALSE(conninfo_as("host='unterminated", "x"));
}

}  // namespace
}  // namespace kivora::backend
