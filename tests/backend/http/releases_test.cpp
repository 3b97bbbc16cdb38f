// Releases over HTTP: a release's build is signed for whom its state allows, its object is never
// replaced once the release is sent (plain or resumable upload), and an approval names the digest.

#include <gtest/gtest.h>
#include <sodium.h>

#include "http/harness.h"

namespace kivora::backend::testing {
namespace {

std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

Reply upload(const Account& account, const std::string& name, const std::string& content) {
  httplib::Headers headers = user_headers(account);
  headers.emplace("x-upsert", "true");
  return Stack::get().send("POST", "/storage/v1/object/game-builds/" + name, headers, content,
                           "application/zip");
}

// The creation of a resumable upload, which checks the rules before any byte travels.
Reply resumable_upload(const Account& account, const std::string& name, std::size_t length) {
  httplib::Headers headers = user_headers(account);
  headers.emplace("Tus-Resumable", "1.0.0");
  headers.emplace("x-upsert", "true");
  headers.emplace("Upload-Length", std::to_string(length));
  headers.emplace("Upload-Metadata", "bucketName " + base64("game-builds") + ",objectName " +
                                         base64(name) + ",contentType " +
                                         base64("application/zip"));
  return Stack::get().send("POST", "/storage/v1/upload/resumable", headers);
}

Reply sign(const httplib::Headers& headers, const std::string& name) {
  return Stack::get().send("POST", "/storage/v1/object/sign/game-builds/" + name, headers,
                           R"({"expiresIn":3600})", "application/json");
}

// The bytes behind a signature of `headers`'s caller, or the refusal's status.
std::string signed_content(const httplib::Headers& headers, const std::string& name) {
  const Reply signature = sign(headers, name);
  if (signature.status != 200) return "refused " + std::to_string(signature.status);
  return Stack::get()
      .send("GET", "/storage/v1" + signature.json()["signedURL"].get<std::string>(), {})
      .text;
}

std::string sha256_hex(const std::string& text) {
  return Stack::get().sql("select encode(sha256(convert_to($1, 'UTF8')), 'hex')", {text})[0][0];
}

// Sends a release of `game` whose build `name` holds `content`, as the page does.
Reply send_release(const Account& owner, const std::string& game, const std::string& version,
                   const std::string& name, const std::string& content) {
  const std::string manifest =
      R"({"files":[{"path":"Jeu.exe","size":3,"sha256":")" + sha256_hex("exe") + R"("}]})";
  const nlohmann::json row = {{"game_id", game},
                              {"version", version},
                              {"notes", "Notes de " + version},
                              {"build_path", name},
                              {"build_sha256", sha256_hex(content)},
                              {"build_size", content.size()},
                              {"manifest", manifest},
                              {"manifest_sha256", sha256_hex(manifest)},
                              {"launch_path", "Jeu.exe"}};
  httplib::Headers headers = user_headers(owner);
  headers.emplace("Prefer", "return=representation");
  headers.emplace("Accept", "application/vnd.pgrst.object+json");
  return Stack::get().send("POST", "/rest/v1/game_releases?select=id", headers, row.dump(),
                           "application/json");
}

Reply review(const Account& admin, const std::string& release, const nlohmann::json& changes) {
  return Stack::get().send("PATCH", "/rest/v1/game_releases?id=eq." + release, user_headers(admin),
                           changes.dump(), "application/json");
}

TEST(Releases, BuildsAreSignedAsTheirReleaseAllowsAndNeverReplacedOnceSent) {
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("release-owner");
  const Account stranger = stack.sign_up("release-stranger");
  const Account admin = stack.sign_up("release-moderator");
  stack.make_admin(admin);
  const std::string game = stack.create_game(creator);
  const std::string folder = creator.id + "/" + game + "/";
  const std::string first = folder + "build-1.zip";
  const std::string draft = folder + "build-2.zip";
  const std::string second = folder + "build-3.zip";

  // Before the release is sent, the build is the creator's draft: it may be replaced.
  ASSERT_EQ(upload(creator, first, "PK draft").status, 200);
  ASSERT_EQ(upload(creator, first, "PK 1.0").status, 200);
  const Reply sent = send_release(creator, game, "1.0", first, "PK 1.0");
  ASSERT_EQ(sent.status, 201) << sent.text;
  const std::string release_1 = sent.json()["id"];

  // Sent: neither a plain nor a resumable upload replaces it, and nothing else waits beside it.
  EXPECT_EQ(upload(creator, first, "PK swapped").status, 403);
  EXPECT_EQ(resumable_upload(creator, first, 10).status, 403);
  ASSERT_EQ(upload(creator, draft, "PK 1.1").status, 200);
  EXPECT_EQ(send_release(creator, game, "1.1", draft, "PK 1.1").status, 409);

  // Waiting for review: its owner and the administrators reach it, nobody else.
  EXPECT_EQ(signed_content(user_headers(creator), first), "PK 1.0");
  EXPECT_EQ(signed_content(user_headers(admin), first), "PK 1.0");
  EXPECT_EQ(signed_content(user_headers(stranger), first), "refused 400");
  EXPECT_EQ(signed_content(anon_headers(), first), "refused 400");

  // An approval names the digest the moderator saw; another one changes nothing.
  EXPECT_EQ(
      review(admin, release_1, {{"status", "approved"}, {"approved_sha256", sha256_hex("PK")}})
          .status,
      400);
  EXPECT_EQ(signed_content(anon_headers(), first), "refused 400");
  ASSERT_EQ(
      review(admin, release_1, {{"status", "approved"}, {"approved_sha256", sha256_hex("PK 1.0")}})
          .status,
      204);
  EXPECT_EQ(stack.sql("select status || ' ' || version || ' ' || build_path from public.games "
                      "where id = $1",
                      {game})[0][0],
            "approved 1.0 " + first);
  EXPECT_EQ(signed_content(anon_headers(), first), "PK 1.0");

  // The next release of the live game waits while players still get 1.0.
  ASSERT_EQ(upload(creator, second, "PK 1.1 final").status, 200);
  const Reply next = send_release(creator, game, "1.1", second, "PK 1.1 final");
  ASSERT_EQ(next.status, 201) << next.text;
  EXPECT_EQ(upload(creator, second, "PK swapped").status, 403);
  EXPECT_EQ(resumable_upload(creator, second, 10).status, 403);
  EXPECT_EQ(signed_content(anon_headers(), second), "refused 400");
  EXPECT_EQ(signed_content(user_headers(creator), second), "PK 1.1 final");
  EXPECT_EQ(signed_content(anon_headers(), first), "PK 1.0");

  // Approved: the current build moves on; the earlier one stays available.
  ASSERT_EQ(review(admin, next.json()["id"],
                   {{"status", "approved"}, {"approved_sha256", sha256_hex("PK 1.1 final")}})
                .status,
            204);
  EXPECT_EQ(stack.sql("select version || ' ' || build_path from public.games where id = $1",
                      {game})[0][0],
            "1.1 " + second);
  EXPECT_EQ(signed_content(anon_headers(), second), "PK 1.1 final");
  EXPECT_EQ(signed_content(anon_headers(), first), "PK 1.0");
  EXPECT_EQ(upload(creator, first, "PK swapped").status, 403);
  EXPECT_EQ(signed_content(anon_headers(), first), "PK 1.0");
}

// Sending and withdrawing releases is bounded per account and day like adding games: a withdrawn
// release gives nothing back, a refused one adds nothing, another account keeps its own share.
TEST(Releases, ReleasesPerAccountAreCappedPerDayWithdrawnOnesIncluded) {
  Stack& stack = Stack::get();
  const TriggerArguments cap("game_releases", "'releases', '2', '', '1 day', 'releases'");
  const Account creator = stack.sign_up("release-churn");
  const Account other = stack.sign_up("release-steady");
  const std::string game = stack.create_game(creator);
  const std::string other_game = stack.create_game(other);
  int build = 0;
  auto send = [&](const Account& owner, const std::string& owned_game) {
    const std::string name =
        owner.id + "/" + owned_game + "/build-" + std::to_string(++build) + ".zip";
    const std::string content = "PK " + std::to_string(build);
    EXPECT_EQ(upload(owner, name, content).status, 200) << name;
    return send_release(owner, owned_game, "0." + std::to_string(build), name, content);
  };
  auto withdraw = [&](const Account& owner, const Reply& sent) {
    const Reply deleted =
        stack.send("DELETE", "/rest/v1/game_releases?id=eq." + sent.json()["id"].get<std::string>(),
                   user_headers(owner));
    EXPECT_EQ(deleted.status, 204) << deleted.text;
  };
  struct Case {
    const char* what;
    const Account& owner;
    const std::string& game;
    int status;
  };
  const Case cases[] = {
      {"a first release, withdrawn", creator, game, 201},
      {"a second, withdrawn", creator, game, 201},
      {"a third, past the cap", creator, game, 429},
      {"another account's first", other, other_game, 201},
  };
  for (const Case& c : cases) {
    const Reply sent = send(c.owner, c.game);
    EXPECT_EQ(sent.status, c.status) << c.what << ": " << sent.text;
    if (sent.status == 201) withdraw(c.owner, sent);
    if (c.status == 429) {
      EXPECT_EQ(sent.json()["code"], "over_request_rate_limit") << c.what;
    }
  }
  EXPECT_EQ(stack.sql("select count(*) from public.game_releases where game_id = $1", {game})[0][0],
            "0")
      << "a refused release adds nothing";
}

}  // namespace
}  // namespace kivora::backend::testing
