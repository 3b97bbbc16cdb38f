#pragma once
// The head of an HTTP/1.1 request as the acceptor sees it before any handler runs: where it
// ends, whether it stays within the limits, and the few headers that decide how its body and
// its connection are treated.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivora::net {

struct HeadLimits {
  std::size_t max_bytes = 32 * 1024;
  std::size_t max_fields = 100;
};

enum class HeadState { incomplete, complete, too_large };

// Whether `buffer` starts with a complete head; `end` gets its length (blank line included).
HeadState find_head_end(std::string_view buffer, const HeadLimits& limits, std::size_t& end);

struct HeadSummary {
  std::string method;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  std::optional<std::string> range;
  bool malformed = false;  // conflicting or invalid framing: answered 400 and closed
};

// Reads the framing headers of a complete head and removes its Range fields from it: ranges are
// answered by the handlers themselves, never by the library.
HeadSummary summarize_head(std::string& head);

}  // namespace kivora::net
