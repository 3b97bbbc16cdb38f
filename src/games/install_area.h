#pragma once
// Where installations work: the hidden folder `games/.install`, inside the games folder so that
// the final renames never cross file systems. Per game key it holds a lock file, held by the
// process installing that game, and a work folder:
//
//   games/.install/<key>.lock      the install lock of the game
//   games/.install/<key>/download  the archive and its resume record (download.h)
//   games/.install/<key>/unpacked  entries decompressed ahead, waiting for their turn
//   games/.install/<key>/staging   the new installation, renamed to games/<key> once complete
//   games/.install/<key>/previous  the old installation, for the moment of the swap
//
// Game keys hold only ASCII letters, digits, '-' and '_', so no key can name `.install`.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/file_lock.h"

namespace kivora::games {

// How long a download cut short is kept for a later installation to resume.
inline constexpr std::chrono::hours kept_download_lifetime{24 * 7};

class InstallArea {
 public:
  explicit InstallArea(std::filesystem::path games) : games_(std::move(games)) {}

  std::filesystem::path root() const { return games_ / ".install"; }
  std::filesystem::path lock_file(std::string_view key) const;
  std::filesystem::path work(std::string_view key) const;
  std::filesystem::path download(std::string_view key) const { return work(key) / "download"; }
  std::filesystem::path unpacked(std::string_view key) const { return work(key) / "unpacked"; }
  std::filesystem::path staging(std::string_view key) const { return work(key) / "staging"; }
  std::filesystem::path previous(std::string_view key) const { return work(key) / "previous"; }
  std::filesystem::path installed(std::string_view key) const;

  // Takes the game's install lock, waiting while another installation of it runs; nullopt when a
  // stop request ended the wait.
  Result<std::optional<platform::FileLock>> lock(std::string_view key,
                                                 const std::stop_token& stop) const;

  // Removes what installations that did not finish left behind (a killed process, a power cut):
  // for `held_key`, whose lock the caller holds, and for every other game whose lock is free. A
  // previous installation whose swap was cut short goes back in place when its game folder is
  // missing; staging and unpacked entries go; a download cut short stays for resuming, for
  // kept_download_lifetime after its last byte. Failures are ignored: the next start tries again.
  void clean_leftovers(std::string_view held_key) const;

  // Removes the game's work folder with everything in it (an uninstalled game wants no download
  // and no earlier installation back), unless an installation of the game holds its lock.
  void discard(std::string_view key) const;

  // Replaces games/<key> (when present) with the staging folder by renaming, so that either the
  // old or the new installation is in place at every moment; the old one is then removed.
  Status swap_in(std::string_view key) const;

 private:
  void clean(std::string_view key) const;
  std::filesystem::path games_;
};

}  // namespace kivora::games
