#pragma once
// Play time: per installed game, the seconds played and the end of the last session, kept beside
// the registry in `play-time/<key>.json` (the registry file keeps its own fields), each file
// replaced whole under the lock `play-time.lock`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "games/environment.h"

namespace kivora::games {

struct PlayTime {
  std::uint64_t seconds_played = 0;
  std::optional<std::chrono::sys_seconds> last_played_at;  // the last session's end

  bool operator==(const PlayTime&) const = default;
};

// One session of a game, from its launch to the end of its last program.
struct PlaySession {
  std::chrono::system_clock::time_point started_at;
  std::chrono::system_clock::time_point ended_at;
  std::chrono::seconds length;  // measured on a steady clock, so a clock change does not count
};

// The game's play time; none before a first session. A file that cannot be read as play time
// counts as none, so that it never hides the library.
Result<PlayTime> read_play_time(const Environment& environment, std::string_view key);

// Adds a session to the game's play time. A session that overlaps one already counted (the game
// launched again, from another process, before this one ended) adds only its time after that
// one's end.
Status record_play_session(const Environment& environment, std::string_view key,
                           const PlaySession& session);

// The file's text and its reading: {"seconds_played": N, "last_played_at": "…Z" or null}.
std::string format_play_time(const PlayTime& play_time);
std::optional<PlayTime> parse_play_time(std::string_view text);

// A moment as ISO 8601 in UTC to the second ("2025-06-01T18:30:00Z"), and back.
std::string iso_utc(std::chrono::sys_seconds moment);
std::optional<std::chrono::sys_seconds> parse_iso_utc(std::string_view text);

}  // namespace kivora::games
