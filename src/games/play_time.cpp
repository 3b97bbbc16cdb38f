/*
 * Keeps each game's play time in its own small JSON file in a `play-time` folder under the data
 * directory, and converts between that text and PlayTime. read_play_time reads without any lock
 * and treats a missing or unreadable file as no play time. record_play_session takes the lock
 * beside the folder, then reads, adds the session and replaces the file, all under that lock. The
 * file text goes through format_play_time and parse_play_time, which store the last session's end
 * via iso_utc and parse_iso_utc.
 */
#include "games/play_time.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace kivora::games {
namespace {

// Every caller goes through here, so the folder exists before any file in it is read or written;
// failing to create it is the only error a reader can see.
Result<std::filesystem::path> play_time_folder(const Environment& environment) {
  const std::filesystem::path folder = KIVORA_TRY(environment.data_directory()) / "play-time";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(platform::system_error_text(error));
  return folder;
}

std::filesystem::path file_of(const std::filesystem::path& folder, std::string_view key) {
  return folder / (std::string(key) + ".json");
}

// A missing file, an error while checking for it, an unreadable file and text that does not parse
// all give the empty PlayTime: zero seconds and no last session.
PlayTime read_file(const std::filesystem::path& path) {
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return {};
  const Result<std::string> text = platform::read_file(path);
  if (!text) return {};
  return parse_play_time(*text).value_or(PlayTime{});
}

}  // namespace

// Flooring to days keeps the time of day non-negative before 1970. For example, one second before
// the epoch gives the day 1969-12-31 and the time 23:59:59.
std::string iso_utc(std::chrono::sys_seconds moment) {
  const auto day = std::chrono::floor<std::chrono::days>(moment);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(moment - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// `%n` records how far sscanf got, so the length checks reject trailing text. The 20-character
// check rejects one-digit fields such as `2025-6-01T18:30:00Z` (19 characters), which `%2u` would
// otherwise accept.
std::optional<std::chrono::sys_seconds> parse_iso_utc(std::string_view text) {
  int year = 0;
  unsigned month = 0, day = 0;
  int hours = 0, minutes = 0, seconds = 0;
  char zone = 0;
  int length = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2u-%2uT%2d:%2d:%2d%c%n", &year, &month, &day, &hours,
                  &minutes, &seconds, &zone, &length) != 7 ||
      zone != 'Z' || static_cast<std::size_t>(length) != copy.size() || copy.size() != 20) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // date.ok() rejects days like February 30. The sign checks are needed because `%2d` accepts
  // input such as `-1`.
  if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59 || hours < 0 || minutes < 0 ||
      seconds < 0) {
    return std::nullopt;
  }
  return std::chrono::sys_days(date) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
         std::chrono::seconds(seconds);
}

// ordered_json keeps `seconds_played` ahead of `last_played_at`. A game with no session is written
// with null rather than leaving the key out, because parse_play_time requires both keys.
std::string format_play_time(const PlayTime& play_time) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["seconds_played"] = play_time.seconds_played;
  object["last_played_at"] =
      play_time.last_played_at ? nlohmann::ordered_json(iso_utc(*play_time.last_played_at)) : nullptr;
  return object.dump(2) + "\n";
}

// With exceptions off, bad JSON parses to a discarded value, and the object check rejects it. A
// negative or fractional `seconds_played` fails the unsigned check.
std::optional<PlayTime> parse_play_time(std::string_view text) {
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto seconds = object.find("seconds_played");
  const auto last = object.find("last_played_at");
  if (seconds == object.end() || !seconds->is_number_unsigned() || last == object.end()) {
    return std::nullopt;
  }
  PlayTime play_time{seconds->get<std::uint64_t>(), std::nullopt};
  if (last->is_string()) {
    play_time.last_played_at = parse_iso_utc(last->get_ref<const std::string&>());
    if (!play_time.last_played_at) return std::nullopt;
  } else if (!last->is_null()) {
    return std::nullopt;
  }
  return play_time;
}

Result<PlayTime> read_play_time(const Environment& environment, std::string_view key) {
  return read_file(file_of(KIVORA_TRY(play_time_folder(environment)), key));
}

Status record_play_session(const Environment& environment, std::string_view key,
                           const PlaySession& session) {
  using std::chrono::seconds;
  const std::filesystem::path folder = KIVORA_TRY(play_time_folder(environment));
  // The lock must be held across the read and the replace. Otherwise two processes ending sessions
  // at the same time could each write back a count missing the other's seconds.
  const platform::FileLock lock =
      KIVORA_TRY(platform::FileLock::acquire(folder.parent_path() / "play-time.lock"));
  PlayTime play_time = read_file(file_of(folder, key));

  const auto ended = std::chrono::round<seconds>(session.ended_at);
  // A negative measured length adds nothing.
  seconds counted = std::max(session.length, seconds(0));
  // The session overlaps one already counted when that one ended after this one started. Then only
  // the time after that end counts, capped at the measured length. Example: a recorded end of
  // 18:30:00 and a session from 18:00:00 to 18:45:00 with a length of 2700 s adds clamp(900 s, 0,
  // 2700 s) = 900 s; a session ending before 18:30:00 adds 0.
  if (play_time.last_played_at && *play_time.last_played_at > session.started_at) {
    counted = std::clamp(ended - *play_time.last_played_at, seconds(0), counted);
  }
  play_time.seconds_played += static_cast<std::uint64_t>(counted.count());
  // The last end never moves backwards: an earlier-ending session leaves the later recorded end in
  // place.
  play_time.last_played_at = std::max(play_time.last_played_at.value_or(ended), ended);
  return platform::replace_file(file_of(folder, key), format_play_time(play_time));
}

}  // namespace kivora::games
