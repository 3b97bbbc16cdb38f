// Request heads as the acceptor reads them: where a head ends, when it is too large, and the
// framing fields that decide how its body is treated.

#include <gtest/gtest.h>

#include "net/request_head.h"

namespace kivora::net {
namespace {

TEST(RequestHead, EndsAtTheFirstBlankLineWithinTheLimits) {
  struct Case {
    const char* what;
    std::string buffer;
    HeadState state;
    std::size_t end;
  };
  // The cases show 64 acting as the byte limit (an 80-byte field is too large) and 3 as the field
  // limit (four fields are too large).
  const HeadLimits limits{64, 3};
  // end is the offset just past the blank line, body excluded. "GET / HTTP/1.1\r\n" is 16 bytes
  // and "Host: x\r\n" is 9, so the blank line ends at 27. The bare-LF head gives 15 + 8 + 1 = 24.
  // A leading empty line does not end the head: 2 + 16 + 2 = 20.
  const Case cases[] = {
      {"a complete head", "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", HeadState::complete, 27},
      {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", HeadState::complete, 24},
      {"blank lines first", "\r\nGET / HTTP/1.1\r\n\r\n", HeadState::complete, 20},
      {"half a head", "GET / HTTP/1.1\r\nHost:", HeadState::incomplete, 0},
      {"a head past the byte limit", "GET / HTTP/1.1\r\nX: " + std::string(80, 'a'),
       HeadState::too_large, 0},
      {"four fields", "GET / HTTP/1.1\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\n\r\n",
       HeadState::too_large, 0},
  };
  for (const Case& c : cases) {
    std::size_t end = 0;
    EXPECT_EQ(find_head_end(c.buffer, limits, end), c.state) << c.what;
    // end is compared only for complete heads; the other states leave it unchecked.
    if (c.state == HeadState::complete) {
      EXPECT_EQ(end, c.end) << c.what;
    }
  }
}

// Equal repeated lengths are accepted. Differing ones, or a value that is not a number, are
// malformed and keep the last or leading number. Two Range fields give an empty range without
// being malformed.
TEST(RequestHead, FramingIsReadAndRangesAreKeptFromTheLibrary) {
  struct Case {
    const char* what;
    std::string head;
    std::optional<std::uint64_t> length;
    bool chunked;
    std::optional<std::string> range;
    bool malformed;
  };
  const Case cases[] = {
      {"no body", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", std::nullopt, false, std::nullopt, false},
      {"a length", "POST / HTTP/1.1\r\ncontent-length: 12\r\n\r\n", 12, false, std::nullopt, false},
      {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n",
       1, false, std::nullopt, false},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 2, false,
       std::nullopt, true},
      {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 1, false,
       std::nullopt, true},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", std::nullopt, true,
       std::nullopt, false},
      {"chunked and a length",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 3, true,
       std::nullopt, true},
      {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       std::nullopt, false, std::nullopt, true},
      {"a range", "GET /f HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n", std::nullopt, false, "bytes=0-9",
       false},
      {"two ranges fields", "GET /f HTTP/1.1\r\nRange: bytes=0-9\r\nrange: bytes=5-\r\n\r\n",
       std::nullopt, false, "", false},
      {"a field without a colon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n", std::nullopt, false,
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    // A copy, because summarize_head takes the head by reference and changes it.
    std::string head = c.head;
    const HeadSummary summary = summarize_head(head);
    EXPECT_EQ(summary.content_length, c.length) << c.what;
    EXPECT_EQ(summary.chunked, c.chunked) << c.what;
    EXPECT_EQ(summary.range, c.range) << c.what;
    EXPECT_EQ(summary.malformed, c.malformed) << c.what;
    // "ange:" catches both "Range:" and "range:", so every Range field must be gone from the head,
    // which must still end with its blank line.
    EXPECT_EQ(head.find("ange:"), std::string::npos) << c.what << ": the Range field stays";
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << c.what;
  }
}

}  // namespace
}  // namespace kivora::net
