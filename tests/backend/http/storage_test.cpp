// /storage/v1 over HTTP: uploads under the bucket limits and storage rules, replacement, public
// and signed downloads, and object names that must never be accepted.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "http/harness.h"

namespace kivora::backend::testing {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Builds a two-part multipart body: a cacheControl field set to 3600 first, then the file part
// with an empty field name, a fixed filename and the given Content-Type, which the server must use
// as the upload's type.
Reply multipart_upload(const std::string& path, const httplib::Headers& headers,
                       const std::string& content, const std::string& type) {
  // The boundary is fixed and must appear unchanged in both the body and the Content-Type header
  // passed to send.
  const std::string boundary = "----KivoraTestBoundary7MA4YWxkTrZu0gW";
  const std::string body =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"\"; filename=\"cover.png\"\r\n"
      "Content-Type: " +
      type + "\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
  // Object uploads go to /storage/v1/object/ followed by bucket and object name, which is how
  // every case below chooses its bucket.
  return Stack::get().send("POST", "/storage/v1/object/" + path, headers, body,
                           "multipart/form-data; boundary=" + boundary);
}

// headers is taken by value so the upsert and cache-control entries added here never leak into the
// caller's header set.
Reply raw_upload(const std::string& path, httplib::Headers headers, const std::string& content,
                 const std::string& type, bool upsert = false) {
  // x-upsert is sent on every raw upload, as "false" by default, so replacement happens only when
  // a case asks for it.
  headers.emplace("x-upsert", upsert ? "true" : "false");
  headers.emplace("cache-control", "max-age=3600");
  return Stack::get().send("POST", "/storage/v1/object/" + path, headers, content, type);
}

// path is appended to /storage/v1, so both public addresses and the relative signedURL returned by
// signing can be passed straight in.
Reply download(const std::string& path, const httplib::Headers& headers = {}) {
  return Stack::get().send("GET", "/storage/v1" + path, headers);
}

// Storage errors carry two codes: the HTTP status and a JSON statusCode string, which can differ,
// for example 400 with "409" for a duplicate name.
void expect_storage_error(const Reply& reply, int status, const std::string& status_code) {
  EXPECT_EQ(reply.status, status) << reply.text;
  EXPECT_EQ(reply.json()["statusCode"], status_code) << reply.text;
  EXPECT_TRUE(reply.json()["message"].is_string()) << reply.text;
}

// Taken after a test's refusals, a nonzero count means a rejected or replaced upload left a
// partial write behind.
std::size_t leftover_temp_files() {
  return Stack::get().unfinished_writes();
}

TEST(Storage, UploadsFollowTheBucketLimitsAndTheStorageRules) {
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("uploader");
  const Account rival = stack.sign_up("intruder");
  const std::string game = stack.create_game(creator);
  const std::string folder = "game-media/" + creator.id + "/" + game + "/";

  const Reply stored =
      multipart_upload(folder + "cover-0-1.png", user_headers(creator), kPng, "image/png");
  ASSERT_EQ(stored.status, 200) << stored.text;
  EXPECT_EQ(stored.json()["Key"], folder + "cover-0-1.png");
  EXPECT_TRUE(stored.json()["Id"].is_string());
  // The public address serves the bytes back with the Content-Type sent at upload and with the
  // cache lifetime taken from the multipart cacheControl field.
  const Reply served = download("/object/public/" + folder + "cover-0-1.png");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.text, kPng);
  EXPECT_EQ(served.header("Content-Type"), "image/png");
  EXPECT_EQ(served.header("Cache-Control"), "max-age=3600");

  // Browsers send a '%' of a name unescaped; it is read as itself.
  const Reply odd =
      raw_upload(folder + "my%20file%20100%%C3%A9.png", user_headers(creator), kPng, "image/png");
  ASSERT_EQ(odd.status, 200) << odd.text;
  EXPECT_EQ(odd.json()["Key"], folder + "my file 100%\xC3\xA9.png");
  // On download the literal percent must be escaped as %25, while %20 and the %C3%A9 pair still
  // decode, giving the same stored key.
  EXPECT_EQ(download("/object/public/" + folder + "my%20file%20100%25%C3%A9.png").text, kPng);

  // 10485760 is 10 × 1024 × 1024 bytes; this upload is expected to succeed while the same content
  // plus one byte gets 413, so this is taken to be the exact bucket limit.
  const std::string exact(10485760, 'x');
  EXPECT_EQ(raw_upload(folder + "exact.png", user_headers(creator), exact, "image/png").status,
            200);

  // status is the expected HTTP status and status_code the expected JSON statusCode; a duplicate
  // name and an unknown bucket both answer 400 but keep 409 and 404 in the body.
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    std::string content;
    std::string type;
    bool upsert;
    int status;
    const char* status_code;
  } cases[] = {
      {"existing name", folder + "cover-0-1.png", user_headers(creator), "other", "image/png",
       false, 400, "409"},
      {"replacing a picture", folder + "cover-0-1.png", user_headers(creator), "other", "image/png",
       true, 403, "403"},
      {"type not allowed", folder + "anim.gif", user_headers(creator), "GIF89a", "image/gif", false,
       415, "415"},
      {"HTML as a picture", folder + "page.png", user_headers(creator), "<script>", "text/html",
       false, 415, "415"},
      {"one byte over the limit", folder + "big.png", user_headers(creator), exact + "x",
       "image/png", false, 413, "413"},
      {"someone else's folder", "game-media/" + rival.id + "/" + game + "/x.png",
       user_headers(creator), kPng, "image/png", false, 403, "403"},
      {"a game of someone else", "game-media/" + rival.id + "/" + game + "/x.png",
       user_headers(rival), kPng, "image/png", false, 403, "403"},
      {"a visitor", folder + "anon.png", anon_headers(), kPng, "image/png", false, 403, "403"},
      {"no key", folder + "nokey.png", {}, kPng, "image/png", false, 401, "401"},
      {"unknown bucket", "no-such-bucket/" + creator.id + "/x.png", user_headers(creator), kPng,
       "image/png", false, 400, "404"},
  };
  // SCOPED_TRACE tags any failure with the case description, since all cases share one assertion
  // site.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_storage_error(raw_upload(c.path, c.headers, c.content, c.type, c.upsert), c.status,
                         c.status_code);
  }
  // The multipart path must apply the same type check as raw uploads.
  expect_storage_error(
      multipart_upload(folder + "m.gif", user_headers(creator), "GIF89a", "image/gif"), 415, "415");
  // The refusals left the stored picture and nothing else behind.
  EXPECT_EQ(download("/object/public/" + folder + "cover-0-1.png").text, kPng);
  // Stored names exclude the bucket, so the prefix is the owner's id; the three rows are
  // cover-0-1.png, the percent-named file and exact.png.
  EXPECT_EQ(stack.sql("select count(*) from storage.objects where name like $1",
                      {creator.id + "/%"})[0][0],
            "3");
  EXPECT_EQ(
      stack.sql("select count(*) from storage.objects where name like $1", {rival.id + "/%"})[0][0],
      "0");
  EXPECT_EQ(leftover_temp_files(), 0u);
}

TEST(Storage, ObjectNamesAreCheckedBeforeAnythingElse) {
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("namer");
  const std::string base = "game-media/" + creator.id + "/";
  // Each name hides traversal, a NUL byte, backslashes, an empty segment or a CR LF pair behind
  // encoding, and each must be refused with 400 on both upload and public download.
  for (const std::string& name : {std::string("../escape.png"), std::string("%2e%2e/escape.png"),
                                  std::string("g/..%2f..%2fescape.png"), std::string("g/%00.png"),
                                  std::string("g/a%5c..%5c..%5cx.png"), std::string("g//x.png"),
                                  std::string("g/%0d%0aX-Injected:%201")}) {
    SCOPED_TRACE(name);
    expect_storage_error(raw_upload(base + name, user_headers(creator), kPng, "image/png"), 400,
                         "400");
    expect_storage_error(download("/object/public/" + base + name), 400, "400");
  }
  // A bucket with no object name, and an encoded traversal in place of the bucket, are refused as
  // bad names rather than as an unknown bucket.
  expect_storage_error(raw_upload("game-media", user_headers(creator), kPng, "image/png"), 400,
                       "400");
  expect_storage_error(raw_upload("..%2f/x.png", user_headers(creator), kPng, "image/png"), 400,
                       "400");
  // Not one of the refused names produced a row for this user.
  EXPECT_EQ(stack.sql("select count(*) from storage.objects where name like $1",
                      {creator.id + "/%"})[0][0],
            "0");
}

TEST(Storage, BuildsAreReplacedBeforeApprovalAndReachedThroughSignedAddresses) {
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("builder");
  const Account stranger = stack.sign_up("stranger");
  const std::string game = stack.create_game(creator);
  const std::string name = creator.id + "/" + game + "/build-1.zip";
  const std::string path = "game-builds/" + name;
  // With upsert on, the first upload creates the object; the second replaces it in place.
  ASSERT_EQ(raw_upload(path, user_headers(creator), "PK first", "application/zip", true).status,
            200);
  const Reply replaced =
      raw_upload(path, user_headers(creator), "PK second", "application/zip", true);
  ASSERT_EQ(replaced.status, 200) << replaced.text;
  // One file per object: the replaced version is gone from disk.
  const auto version = stack.sql(
      "select version from storage.objects where bucket_id = 'game-builds' and name = $1", {name});
  ASSERT_EQ(version.size(), 1u);
  // The current version's blob must exist, and the blob count must equal the rows that have a
  // version, so the replaced blob was removed rather than left orphaned.
  const auto blobs = stack.blob_keys("objects/");
  EXPECT_NE(std::find(blobs.begin(), blobs.end(), "objects/" + version[0][0]), blobs.end());
  EXPECT_EQ(std::to_string(blobs.size()),
            stack.sql("select count(*) from storage.objects where version is not null")[0][0]);

  // object defaults to the build path when empty; the body asks for a one-hour signature.
  auto sign = [&](const httplib::Headers& headers, const std::string& object = "") {
    return stack.send("POST", "/storage/v1/object/sign/" + (object.empty() ? path : object),
                      headers, R"({"expiresIn":3600})", "application/json");
  };
  const Reply signed_url = sign(user_headers(creator));
  ASSERT_EQ(signed_url.status, 200) << signed_url.text;
  const std::string relative = signed_url.json()["signedURL"];
  // signedURL is relative to /storage/v1 and carries the token as its only query parameter, so
  // extra parameters can be appended with &.
  EXPECT_TRUE(relative.starts_with("/object/sign/" + path + "?token=")) << relative;
  EXPECT_EQ(download(relative).text, "PK second");
  // An empty download parameter is enough to make the response an attachment named after the last
  // path segment.
  const Reply attachment = download(relative + "&download=");
  EXPECT_NE(attachment.header("Content-Disposition").find("filename=\"build-1.zip\""),
            std::string::npos);

  // Private until approved: no signature for others, no public address.
  expect_storage_error(sign(anon_headers()), 400, "404");
  // Strangers and visitors are told the object does not exist, not that it is forbidden, the same
  // answer as for a build that was never uploaded.
  expect_storage_error(sign(user_headers(stranger)), 400, "404");
  expect_storage_error(download("/object/public/" + path), 404, "404");
  expect_storage_error(
      sign(user_headers(creator), "game-builds/" + creator.id + "/" + game + "/none.zip"), 400,
      "404");
  expect_storage_error(stack.send("POST", "/storage/v1/object/sign/" + path, user_headers(creator),
                                  R"({"expiresIn":"forever"})", "application/json"),
                       400, "400");

  // A signature is good for its own object only, and only as issued.
  const std::string token = relative.substr(relative.find("?token=") + 7);
  // token holds everything after the seven characters of "?token=", and is reused below against a
  // second object, in altered form and as a bearer.
  ASSERT_EQ(raw_upload("game-builds/" + creator.id + "/" + game + "/other.zip",
                       user_headers(creator), "PK other", "application/zip")
                .status,
            200);
  expect_storage_error(
      download("/object/sign/game-builds/" + creator.id + "/" + game + "/other.zip?token=" + token),
      400, "400");
  // Replacing the last three characters of the token must invalidate it.
  expect_storage_error(
      download("/object/sign/" + path + "?token=" + token.substr(0, token.size() - 3) + "abc"), 400,
      "400");
  expect_storage_error(download("/object/sign/" + path), 400, "400");
  // An access token is no signature, nor the other way round.
  expect_storage_error(download("/object/sign/" + path + "?token=" + creator.access_token), 400,
                       "400");
  // The storage signature is no access token for the REST API either.
  EXPECT_EQ(stack.send("GET", "/rest/v1/games?select=id", bearer_headers(token)).status, 401);

  // Approved: everyone may sign it; nobody but an administrator replaces it.
  stack.approve(game, name);
  // After approval even a visitor can obtain a signature, and the signed content stays the second
  // upload.
  const Reply visitor = sign(anon_headers());
  ASSERT_EQ(visitor.status, 200) << visitor.text;
  EXPECT_EQ(download(visitor.json()["signedURL"]).text, "PK second");
  // Upsert by the creator is now refused, and the following download confirms the bytes did not
  // change.
  expect_storage_error(
      raw_upload(path, user_headers(creator), "PK swapped", "application/zip", true), 403, "403");
  EXPECT_EQ(download(visitor.json()["signedURL"]).text, "PK second");
  EXPECT_EQ(leftover_temp_files(), 0u);
}

}  // namespace
}  // namespace kivora::backend::testing
