#pragma once
// What an installation reports while it works, and how it is stopped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

namespace kivora::games {

struct InstallProgress {
  enum class Phase { download, unpack };
  Phase phase = Phase::download;
  std::uint64_t done = 0;  // bytes of the archive held (a resumed part included) / entries placed
  std::optional<std::uint64_t> total;  // the archive's length once known / the archive's entries

  friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};

// Whole percent of `progress`, rounded down so that 100 means done; nullopt without a total.
std::optional<unsigned> percent_of(const InstallProgress& progress);

// The one text of an installation that a stop request ended.
inline constexpr std::string_view cancelled_text = "Installation annulée.";

// The one text of an archive whose bytes are not the ones its release announced.
inline constexpr std::string_view corrupt_archive_text = "Archive corrompue : empreinte inattendue.";

struct InstallControl {
  // A stop request ends the installation with cancelled_text, until the new files replace the
  // old ones; from then on it completes.
  std::stop_token stop;
  // Called on the installing thread, in order: download reports, then unpack reports, each phase
  // ending with done == total, at most about ten a second besides those two last ones.
  std::function<void(const InstallProgress&)> progress;
};

// Decides which reports go out: the first of each phase, its last one (done == total) and in
// between at most one per interval.
class ProgressPacer {
 public:
  explicit ProgressPacer(std::chrono::milliseconds interval) : interval_(interval) {}
  bool due(const InstallProgress& progress, std::chrono::steady_clock::time_point now);

 private:
  std::chrono::milliseconds interval_;
  std::optional<InstallProgress> last_;
  std::chrono::steady_clock::time_point last_time_;
};

}  // namespace kivora::games
