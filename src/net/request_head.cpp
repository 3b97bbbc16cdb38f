/*
 * Scans and summarizes request heads for the server. find_head_end decides from raw bytes whether
 * a head is complete, too large or still incomplete, without parsing its fields. summarize_head
 * extracts the method, Range, Content-Length and Transfer-Encoding, flags conflicting or
 * unsupported framing as malformed, and rewrites the head without its Range lines. Neither keeps
 * state between calls.
 */
#include "net/request_head.h"

#include <algorithm>
#include <charconv>

namespace kivora::net {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

// Counts against max_bytes by line-end offset. With max_bytes 8192, a line whose newline sits at
// index 8192 gives 8193, which is too large. The request line counts as a field, so max_fields 100
// allows 101 lines, and the 102nd is too large. `end` is set, just past the blank line, only when
// the head is complete.
HeadState find_head_end(std::string_view buffer, const HeadLimits& limits, std::size_t& end) {
  std::size_t fields = 0;
  std::size_t start = 0;
  // Blank lines before the request line are tolerated, as the library does.
  while (true) {
    const std::size_t newline = buffer.find('\n', start);
    if (newline == std::string_view::npos) {
      // With no newline yet, the head stays incomplete until the buffer passes max_bytes.
      return buffer.size() > limits.max_bytes ? HeadState::too_large : HeadState::incomplete;
    }
    if (newline + 1 > limits.max_bytes) return HeadState::too_large;
    std::string_view line = buffer.substr(start, newline - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = newline + 1;
    if (line.empty()) {
      // Skipped leading blank lines still count toward max_bytes, because offsets are measured
      // from the start of the buffer.
      if (fields == 0) continue;
      end = start;
      return HeadState::complete;
    }
    if (++fields > limits.max_fields + 1) return HeadState::too_large;  // + the request line
  }
}

// The method is the text before the first space of the first non-blank line. A Content-Length that
// is empty, not a number, or repeated with a different value makes the head malformed; repeating
// the same value, such as 5 twice, does not. Any coding other than a single chunked, or chunked
// together with Content-Length, is also malformed.
HeadSummary summarize_head(std::string& head) {
  HeadSummary summary;
  std::size_t start = 0;
  bool first = true;
  std::string kept;
  kept.reserve(head.size());
  while (start < head.size()) {
    std::size_t newline = head.find('\n', start);
    // A head from find_head_end ends with a newline. If it does not, the last line runs to the
    // final byte.
    if (newline == std::string::npos) newline = head.size() - 1;
    const std::string_view line(head.data() + start, newline + 1 - start);
    start = newline + 1;
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
    bare = trim(bare);
    if (bare.empty()) {
      kept.append(line);
      continue;
    }
    if (first) {
      first = false;
      summary.method = std::string(bare.substr(0, bare.find(' ')));
      kept.append(line);
      continue;
    }
    const std::size_t colon = bare.find(':');
    if (colon == std::string_view::npos) {
      summary.malformed = true;
      kept.append(line);
      continue;
    }
    const std::string name = lower(bare.substr(0, colon));
    const std::string_view value = trim(bare.substr(colon + 1));
    if (name == "range") {
      // A repeated Range field makes no sense: it is then ignored, as an invalid one is.
      summary.range = summary.range ? std::string() : std::string(value);
      // Range lines are left out of the rewritten head, so the library never sees them.
      continue;
    }
    if (name == "content-length") {
      std::uint64_t length = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
          (summary.content_length && *summary.content_length != length)) {
        summary.malformed = true;
      }
      summary.content_length = length;
    } else if (name == "transfer-encoding") {
      if (lower(value) == "chunked" && !summary.chunked) {
        summary.chunked = true;
      } else {
        summary.malformed = true;  // other codings, or chunked twice
      }
    }
    kept.append(line);
  }
  if (summary.chunked && summary.content_length) summary.malformed = true;
  head = std::move(kept);
  return summary;
}

}  // namespace kivora::net
