/*
 * Supports resuming a download that was cut short. object_of and range_validator derive the two
 * strings a saved record is compared against. format_resume_record and parse_resume_record write
 * and read that record as JSON, and the parser refuses anything incomplete. parse_content_range
 * reads a 206 answer's range, using number for each of its three values.
 */
#include "games/resume.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace kivora::games {
namespace {

// nullopt unless the whole text is decimal digits that fit in 64 bits; "", "12a", "-1" and values
// above 2^64-1 all fail.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string object_of(const platform::UrlParts& url) {
  return url.scheme + "://" + url.host + ":" + url.port + url.path;
}

std::string range_validator(const platform::ResponseHead& head) {
  // A weak ETag begins with W/, so its first character is not a quote and Last-Modified is used
  // instead, which may itself be empty.
  if (head.etag.size() >= 2 && head.etag.front() == '"' && head.etag.back() == '"') {
    return head.etag;
  }
  return head.last_modified;
}

std::string format_resume_record(const ResumeRecord& record) {
  const nlohmann::ordered_json json = {
      {"object", record.object}, {"validator", record.validator}, {"size", record.size}};
  // error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of throwing, so a
  // header with stray bytes still gives a record.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<ResumeRecord> parse_resume_record(std::string_view text) {
  // With exceptions off, bad text parses to a discarded value that is not an object, so it yields
  // nullopt here.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto object = json.find("object");
  const auto validator = json.find("validator");
  const auto size = json.find("size");
  if (object == json.end() || !object->is_string() || validator == json.end() ||
      !validator->is_string() || size == json.end() || !size->is_number_unsigned()) {
    return std::nullopt;
  }
  ResumeRecord record{object->get<std::string>(), validator->get<std::string>(),
                      size->get<std::uint64_t>()};
  // A record with no validator or a zero size is never resumed from.
  if (record.object.empty() || record.validator.empty() || record.size == 0) return std::nullopt;
  return record;
}

std::optional<ContentRange> parse_content_range(std::string_view header) {
  constexpr std::string_view unit = "bytes ";
  if (!header.starts_with(unit)) return std::nullopt;
  header.remove_prefix(unit.size());
  const std::size_t dash = header.find('-');
  const std::size_t slash = header.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return std::nullopt;
  }
  const auto first = number(header.substr(0, dash));
  const auto last = number(header.substr(dash + 1, slash - dash - 1));
  const auto total = number(header.substr(slash + 1));
  // first <= last < total must hold: "bytes 0-99/100" gives {0, 99, 100}, and "bytes 0-100/100" is
  // refused.
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

}  // namespace kivora::games
