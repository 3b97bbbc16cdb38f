#pragma once
// Resuming a download cut short. The partial archive is kept beside a record of where it came
// from; the next installation asks for the remaining bytes only when it fetches the same object
// (signed addresses differ by their token alone, so the query is left out) and the server's
// validator, sent as If-Range, still matches: a changed build then comes whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_download.h"

namespace kivora::games {

struct ResumeRecord {
  std::string object;      // scheme://host:port/path of the address
  std::string validator;   // the server's strong ETag, else its Last-Modified date
  std::uint64_t size = 0;  // length of the whole archive

  friend bool operator==(const ResumeRecord&, const ResumeRecord&) = default;
};

// The object an address names, without its query: "scheme://host:port/path".
std::string object_of(const platform::UrlParts& url);

// The validator of a response that If-Range can carry: a strong ETag, else Last-Modified; empty
// when the response has neither (weak ETags cannot be compared byte for byte).
std::string range_validator(const platform::ResponseHead& head);

std::string format_resume_record(const ResumeRecord& record);
// nullopt for anything but a complete record as format_resume_record writes it.
std::optional<ResumeRecord> parse_resume_record(std::string_view text);

// "bytes <first>-<last>/<total>" of a Content-Range header; nullopt for any other form.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};
std::optional<ContentRange> parse_content_range(std::string_view header);

}  // namespace kivora::games
