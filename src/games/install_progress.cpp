#include "games/install_progress.h"

namespace kivora::games {

std::optional<unsigned> percent_of(const InstallProgress& progress) {
  if (!progress.total) return std::nullopt;
  if (*progress.total == 0 || progress.done >= *progress.total) return 100U;
  // done < total here, so the product cannot reach 100 * total; long double keeps it exact enough
  // for any archive size.
  return static_cast<unsigned>(static_cast<long double>(progress.done) * 100 /
                               static_cast<long double>(*progress.total));
}

bool ProgressPacer::due(const InstallProgress& progress,
                        std::chrono::steady_clock::time_point now) {
  const bool final = progress.total && progress.done >= *progress.total;
  bool send = false;
  if (!last_ || last_->phase != progress.phase) {
    send = true;
  } else if (*last_ == progress) {
    send = false;
  } else if (final) {
    send = true;
  } else {
    send = now - last_time_ >= interval_;
  }
  if (send) {
    last_ = progress;
    last_time_ = now;
  }
  return send;
}

}  // namespace kivora::games
