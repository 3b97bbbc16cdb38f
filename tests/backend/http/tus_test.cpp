// Resumable uploads over HTTP: the tus exchange, offsets, limits and rules checked before the
// bytes travel, and unfinished uploads that survive a restart of the service.

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

#include "http/harness.h"

namespace kivora::backend::testing {
namespace {

// Encodes with the standard alphabet and padding, as the tus metadata values need.
// sodium_base64_encoded_len counts the terminating NUL that sodium_bin2base64 writes, so pop_back
// removes it. For example, 4 input bytes give a length of 9 (8 characters plus NUL), and 8
// characters are returned.
std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Builds the comma-separated "key base64value" pairs of Upload-Metadata. contentType defaults to
// application/zip, and cacheControl is sent as bare seconds, the form cache_control_value turns
// into max-age=3600.
std::string metadata(const std::string& bucket, const std::string& name,
                     const std::string& type = "application/zip") {
  return "bucketName " + base64(bucket) + ",objectName " + base64(name) + ",contentType " +
         base64(type) + ",cacheControl " + base64("3600");
}

// Every tus request here carries the protocol version. x-upsert defaults to true so an existing
// object may be replaced; the rules test passes false to get the existing-object refusal.
httplib::Headers tus_headers(const Account& account, bool upsert = true) {
  httplib::Headers headers = user_headers(account);
  headers.emplace("Tus-Resumable", "1.0.0");
  headers.emplace("x-upsert", upsert ? "true" : "false");
  return headers;
}

// Upload-Length is the total size, not the size of first_bytes. With empty first_bytes no body and
// no content type go out; otherwise the bytes travel as creation-with-data under the tus chunk
// type.
Reply create(const httplib::Headers& base, std::uint64_t length, const std::string& meta,
             const std::string& first_bytes = "") {
  httplib::Headers headers = base;
  headers.emplace("Upload-Length", std::to_string(length));
  headers.emplace("Upload-Metadata", meta);
  return Stack::get().send("POST", "/storage/v1/upload/resumable", headers, first_bytes,
                           first_bytes.empty() ? "" : "application/offset+octet-stream");
}

// Sends one chunk at the given Upload-Offset. type can be overridden to provoke the 415 refusal,
// and port is passed on to Stack::send; the restart test passes the successor's port.
Reply patch(const httplib::Headers& base, const std::string& location, std::uint64_t offset,
            const std::string& bytes, const std::string& type = "application/offset+octet-stream",
            int port = 0) {
  httplib::Headers headers = base;
  headers.emplace("Upload-Offset", std::to_string(offset));
  return Stack::get().send("PATCH", location, headers, bytes, type, port);
}

// Deterministic filler so downloads compare byte for byte. The i / 251 term shifts the 256-byte
// cycle of i * 7, so a piece misplaced by a multiple of 256 does not match: byte 0 is 0 but byte
// 256 is (1792 + 1) % 256 = 1.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return out;
}

// Signs for 60 seconds and fetches the signed URL without auth headers. A failed signing returns
// its text wrapped in '<' and '>', which a caller can tell from content by the first byte, since
// pattern starts with byte 0.
std::string signed_download(const Account& account, const std::string& object) {
  Stack& stack = Stack::get();
  const Reply sign = stack.send("POST", "/storage/v1/object/sign/" + object, user_headers(account),
                                R"({"expiresIn":60})", "application/json");
  if (sign.status != 200) return "<" + sign.text + ">";
  return stack.send("GET", "/storage/v1" + sign.json()["signedURL"].get<std::string>(), {}).text;
}

TEST(Tus, CreationWithDataThenChunksStoresTheObject) {
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("tus");
  const std::string game = stack.create_game(creator);
  const std::string name = creator.id + "/" + game + "/build-1.zip";
  // 3 MiB + 123 bytes, so after cuts at 1 MiB and 2 MiB the last PATCH carries 1 MiB + 123 bytes,
  // not a whole MiB.
  const std::string content = pattern(3 * 1024 * 1024 + 123);
  const auto headers = tus_headers(creator);

  // The first MiB goes with the creation request, so the server must report 1048576 rather than 0.
  const Reply created =
      create(headers, content.size(), metadata("game-builds", name), content.substr(0, 1 << 20));
  ASSERT_EQ(created.status, 201) << created.text;
  EXPECT_EQ(created.header("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(created.header("Upload-Offset"), std::to_string(1 << 20));
  const std::string location = created.header("Location");
  ASSERT_TRUE(location.starts_with("/storage/v1/upload/resumable/")) << location;

  // HEAD reports progress without changing it; no-store stops an HTTP cache from replaying an old
  // offset.
  const Reply head = stack.send("HEAD", location, headers);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Upload-Offset"), std::to_string(1 << 20));
  EXPECT_EQ(head.header("Upload-Length"), std::to_string(content.size()));
  EXPECT_EQ(head.header("Cache-Control"), "no-store");

  // A wrong offset changes nothing.
  const Reply conflict = patch(headers, location, 5, content.substr(5, 100));
  // 409 because 5 differs from the server's 1048576. The HEAD that follows checks that the 100
  // bytes were not appended.
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(stack.send("HEAD", location, headers).header("Upload-Offset"), std::to_string(1 << 20));

  // second is 2 MiB, so this PATCH carries exactly the bytes from 1 MiB up to 2 MiB.
  const std::size_t second = 2 << 20;
  EXPECT_EQ(patch(headers, location, 1 << 20, content.substr(1 << 20, second - (1 << 20))).status,
            204);
  EXPECT_EQ(signed_download(creator, "game-builds/" + name).substr(0, 1), "<");  // not stored yet
  // substr(second) runs to the end, bringing the offset up to Upload-Length and completing the
  // upload.
  const Reply last = patch(headers, location, second, content.substr(second));
  EXPECT_EQ(last.status, 204) << last.text;
  EXPECT_EQ(last.header("Upload-Offset"), std::to_string(content.size()));
  EXPECT_EQ(signed_download(creator, "game-builds/" + name), content);
  // Finished uploads leave nothing behind.
  EXPECT_EQ(stack.send("HEAD", location, headers).status, 404);
  // blob_keys lists stored keys under the uploads/ prefix; partial data must be gone once the
  // object exists.
  EXPECT_TRUE(stack.blob_keys("uploads/").empty());
}

TEST(Tus, LimitsAndRulesAreCheckedBeforeTheBytesTravel) {
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("tus-rules");
  const Account other = stack.sign_up("tus-other");
  const std::string game = stack.create_game(creator);
  const std::string folder = creator.id + "/" + game + "/";
  // taken.zip is complete in its creation request (4 bytes of 4), so it exists as an object for
  // the no-upsert case below.
  ASSERT_EQ(
      create(tus_headers(creator), 4, metadata("game-builds", folder + "taken.zip"), "PK!!").status,
      201);

  // Lacks Tus-Resumable, which the first case expects to be refused with 412.
  httplib::Headers no_version = user_headers(creator);
  // Each row gives headers, a length string (empty means the header is left out), metadata and the
  // expected status. 2147483649 is 2^31 + 1 bytes.
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string length;
    std::string meta;
    int status;
  } cases[] = {
      {"no protocol version", no_version, "10", metadata("game-builds", folder + "a.zip"), 412},
      {"larger than the bucket allows", tus_headers(creator), "2147483649",
       metadata("game-builds", folder + "a.zip"), 413},
      {"type not allowed", tus_headers(creator), "10",
       metadata("game-videos", folder + "a.avi", "video/x-msvideo"), 415},
      {"someone else's folder", tus_headers(creator), "10",
       metadata("game-builds", other.id + "/" + game + "/a.zip"), 403},
      {"existing object without upsert", tus_headers(creator, false), "10",
       metadata("game-builds", folder + "taken.zip"), 400},
      {"no length", tus_headers(creator), "", metadata("game-builds", folder + "a.zip"), 400},
      {"broken metadata", tus_headers(creator), "10", "bucketName !!!", 400},
      {"traversal in the name", tus_headers(creator), "10",
       metadata("game-builds", folder + "../../a.zip"), 400},
      {"unknown bucket", tus_headers(creator), "10", metadata("nope", folder + "a.zip"), 400},
  };
  // Every refusal has to come before any upload exists, so no Location may come back alongside the
  // status.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Headers headers = c.headers;
    if (!c.length.empty()) headers.emplace("Upload-Length", c.length);
    headers.emplace("Upload-Metadata", c.meta);
    const Reply reply = stack.send("POST", "/storage/v1/upload/resumable", headers);
    EXPECT_EQ(reply.status, c.status) << reply.text;
    EXPECT_FALSE(reply.has_location()) << reply.text;
  }

  // A 10-byte upload with no data yet, used to check PATCH refusals.
  const Reply created = create(tus_headers(creator), 10, metadata("game-builds", folder + "b.zip"));
  ASSERT_EQ(created.status, 201);
  const std::string location = created.header("Location");
  EXPECT_EQ(patch(tus_headers(creator), location, 0, "0123", "application/octet-stream").status,
            415);
  // 11 bytes at offset 0 would pass the declared 10, so the whole chunk is refused with 413.
  EXPECT_EQ(patch(tus_headers(creator), location, 0, "0123456789X").status, 413);
  // Someone else's upload is not there for them.
  EXPECT_EQ(stack.send("HEAD", location, tus_headers(other)).status, 404);
  EXPECT_EQ(patch(tus_headers(other), location, 0, "0123").status, 404);
  // Offset still 0 shows that neither refused PATCH nor the other account's attempt stored
  // anything.
  EXPECT_EQ(stack.send("HEAD", location, tus_headers(creator)).header("Upload-Offset"), "0");
  // A path climbing out of the upload namespace must read as an unknown upload.
  EXPECT_EQ(
      stack.send("HEAD", "/storage/v1/upload/resumable/../../jwt-secret", tus_headers(creator))
          .status,
      404);
}

TEST(Tus, UnfinishedUploadsSurviveARestart) {
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("tus-restart");
  const std::string game = stack.create_game(creator);
  const std::string name = creator.id + "/" + game + "/build-9.zip";
  // 200000 bytes, of which the first 50000 go with the creation request.
  const std::string content = pattern(200000);
  const Reply created = create(tus_headers(creator), content.size(), metadata("game-builds", name),
                               content.substr(0, 50000));
  ASSERT_EQ(created.status, 201);
  const std::string location = created.header("Location");

  // Another service process on the same data folder and database takes over.
  BackendProcess successor(stack.api_conninfo(), stack.data_dir());
  // The successor shares the database and data folder, so it can only know 50000 from what the
  // first process left there.
  const Reply head = stack.send("HEAD", location, tus_headers(creator), "", "", successor.port());
  EXPECT_EQ(head.header("Upload-Offset"), "50000");
  EXPECT_EQ(patch(tus_headers(creator), location, 50000, content.substr(50000),
                  "application/offset+octet-stream", successor.port())
                .status,
            204);
  // The default process serves the download, so an upload finished by the successor must be
  // visible to it too.
  EXPECT_EQ(signed_download(creator, "game-builds/" + name), content);
}

}  // namespace
}  // namespace kivora::backend::testing
