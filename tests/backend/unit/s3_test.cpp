// SigV4 signing against the published examples of the S3 documentation, and the reading of an
// object store address.

#include <gtest/gtest.h>

#include "backend/s3/client.h"
#include "backend/s3/signing.h"

namespace kivora::backend::s3 {
namespace {

const Credentials kExample{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                           "us-east-1"};

TEST(S3Signing, AnAuthorizationHeaderMatchesThePublishedExample) {
  const SignedRequest request{
      "GET", "examplebucket.s3.amazonaws.com", "/test.txt", {}, {{"Range", "bytes=0-9"}},
      kEmptyPayloadHash};
  const auto headers = sign_headers(request, kExample, "20130524T000000Z");
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[2].second,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
            "aws4_request,SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(S3Signing, APresignedAddressMatchesThePublishedExample) {
  const SignedRequest request{"GET", "examplebucket.s3.amazonaws.com", "/test.txt", {}, {},
                              kEmptyPayloadHash};
  const std::string query = presign_query(request, kExample, "20130524T000000Z", 86400);
  EXPECT_EQ(query,
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2F"
            "us-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&"
            "X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404&"
            "X-Amz-SignedHeaders=host");
}

TEST(S3Signing, KeysAndQueryValuesAreEncodedTheS3Way) {
  struct Case {
    std::string text;
    bool keep_slash;
    std::string encoded;
  };
  const Case cases[] = {
      {"objects/0f8e-uuid", true, "objects/0f8e-uuid"},
      {"a b+c~d_e.f", false, "a%20b%2Bc~d_e.f"},
      {"attachment; filename=\"é.zip\"", false,
       "attachment%3B%20filename%3D%22%C3%A9.zip%22"},
      {"x/y", false, "x%2Fy"},
  };
  for (const Case& c : cases) EXPECT_EQ(uri_encode(c.text, c.keep_slash), c.encoded) << c.text;
}

TEST(S3Location, TheAddressNamesHostAndBucket) {
  struct Case {
    const char* url;
    bool valid;
    const char* host;
    const char* bucket;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7480/kivora", true, "127.0.0.1:7480", "kivora"},
      {"https://s3.example.test/builds.v2/", true, "s3.example.test", "builds.v2"},
      {"http://127.0.0.1:7480", false, "", ""},
      {"http://127.0.0.1:7480/Upper", false, "", ""},
      {"ftp://127.0.0.1/kivora", false, "", ""},
      {"127.0.0.1:7480/kivora", false, "", ""},
  };
  for (const Case& c : cases) {
    const auto location = parse_location(c.url);
    EXPECT_EQ(static_cast<bool>(location), c.valid) << c.url;
    if (location && c.valid) {
      EXPECT_EQ(location->host, c.host);
      EXPECT_EQ(location->bucket, c.bucket);
    }
  }
}

}  // namespace
}  // namespace kivora::backend::s3
