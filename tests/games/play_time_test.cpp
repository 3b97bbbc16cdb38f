// Play time kept beside the registry: its file, sessions added up (an overlapping one counted
// once), and a damaged file that never hides the library.

#include "games/play_time.h"

#include <gtest/gtest.h>

#include "library_fixture.h"
#include "support/files.h"

namespace kivora::games {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::read_text;
using testing::write_text;

// A fixed moment shared by these tests so every expected time is exact.
const std::chrono::sys_seconds evening =
    std::chrono::sys_days(std::chrono::year(2025) / 6 / 1) + hours(18);

TEST_F(LibraryTest, PlaySessionsAddUpInTheGamesOwnFileBesideTheRegistry) {
  add_game("star-miner", "Star Miner");
  const std::string registry = read_text(data() / "installed-games.json");
  const struct {
    std::chrono::sys_seconds started_at;
    seconds length;
    PlayTime after;
  } sessions[] = {
      {evening, seconds(5400), {5400, evening + seconds(5400)}},
      // A day later: added whole.
      {evening + hours(24), seconds(60), {5460, evening + hours(24) + seconds(60)}},
      // Launched again from another process before the last one ended: only what came after.
      {evening + hours(24) + seconds(30), seconds(90), {5520, evening + hours(24) + seconds(120)}},
      // Wholly within the time already counted: nothing, and the last end stays.
      {evening, seconds(60), {5520, evening + hours(24) + seconds(120)}},
  };
  // Running totals: 5400; then +60 for a separate day gives 5460; the third runs from 30 to 120
  // seconds past that day's start while the last end is 60, so only 60 count, giving 5520; the
  // fourth ends before the last end and adds nothing.
  for (const auto& session : sessions) {
    ASSERT_TRUE(record_play_session(environment, "star-miner",
                                    {session.started_at, session.started_at + session.length,
                                     session.length}));
    EXPECT_EQ(read_play_time(environment, "star-miner").value(), session.after)
        << session.started_at.time_since_epoch().count();
  }
  // The file sits under play-time/<key>.json, pretty-printed with two-space indent, and its moment
  // is the last end, evening plus a day and 120 seconds, in iso_utc form.
  EXPECT_EQ(read_text(data() / "play-time/star-miner.json"),
            "{\n  \"seconds_played\": 5520,\n  \"last_played_at\": \"2025-06-02T18:02:00Z\"\n}\n");
  // Recording play time never rewrites the registry: it stays byte for byte the same.
  EXPECT_EQ(read_text(data() / "installed-games.json"), registry);
}

TEST_F(LibraryTest, ADamagedPlayTimeFileCountsAsNoneAndIsReplaced) {
  // An empty file, an unfinished object, an array, negative seconds, an unreadable moment and a
  // missing moment each read as the default PlayTime.
  for (const std::string text : {"", "{", "[]", R"({"seconds_played":-1,"last_played_at":null})",
                                 R"({"seconds_played":5,"last_played_at":"hier"})",
                                 R"({"seconds_played":5})"}) {
    write_text(data() / "play-time/a.json", text);
    EXPECT_EQ(read_play_time(environment, "a").value(), PlayTime{}) << text;
  }
  // Recording over the damaged file starts from zero: one minute gives 60 seconds.
  ASSERT_TRUE(record_play_session(environment, "a", {evening, evening + minutes(1), minutes(1)}));
  EXPECT_EQ(read_play_time(environment, "a").value(), (PlayTime{60, evening + minutes(1)}));
}

TEST(PlayTimeText, ReadsBackWhatItWritesAndOnlyWholeUtcMoments) {
  for (const PlayTime& play_time : {PlayTime{}, PlayTime{45000, evening}}) {
    // format_play_time and parse_play_time round-trip both the default value and a filled one.
    EXPECT_EQ(parse_play_time(format_play_time(play_time)), play_time);
  }
  const struct {
    std::string text;
    bool read;
  } moments[] = {
      {"2025-06-01T18:00:00Z", true},   {"2024-02-29T23:59:59Z", true},
      {"2025-02-29T10:00:00Z", false},  {"2025-06-01T24:00:00Z", false},
      {"2025-06-01T18:00:00+02:00", false}, {"2025-06-01 18:00:00Z", false},
      {"2025-06-01T18:00:00Zjunk", false},  {"", false},
  };
  // Only "YYYY-MM-DDTHH:MM:SSZ" reads: an offset, a space separator, trailing text, hour 24 or a
  // leap day in a non-leap year fail, while the leap day of 2024 passes.
  for (const auto& c : moments) EXPECT_EQ(parse_iso_utc(c.text).has_value(), c.read) << c.text;
  EXPECT_EQ(iso_utc(evening), "2025-06-01T18:00:00Z");
}

}  // namespace
}  // namespace kivora::games
