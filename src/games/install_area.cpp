/*
 * Gives each game key its paths: work folders under the install root, and its installed folder
 * directly under the games folder. Per-key file locks keep installations of one game apart. `lock`
 * keeps retrying until it gets the lock or a stop request ends the wait. `clean_leftovers` and
 * `discard` only touch the caller's held key or a key whose lock they can take at once, so a
 * running installation keeps its folders. `swap_in` moves the installed folder aside to
 * `previous`, then moves staging into its place.
 */
#include "games/install_area.h"

#include <thread>
#include <vector>

#include "games/download.h"
#include "games/update_download.h"
#include "games/slug.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

// The wait between lock attempts, so a stop request is seen within about this long.
constexpr auto lock_poll_interval = std::chrono::milliseconds(50);

// Uses symlink_status so a dangling link still counts as present; an error reading the status
// counts as absent.
bool present(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Ages a resumable archive by the archive and anything else by changes.json. An unreadable time
// counts as too old. Example: last written eight days ago is past the seven-day lifetime, so it
// goes.
bool kept_too_long(const std::filesystem::path& download) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(
      holds_resumable_download(download) ? archive_in(download) : download / "changes.json", error);
  return error || std::filesystem::file_time_type::clock::now() - written > kept_download_lifetime;
}

}  // namespace

std::filesystem::path InstallArea::lock_file(std::string_view key) const {
  return root() / platform::path_from_text(std::string(key) + ".lock");
}

std::filesystem::path InstallArea::work(std::string_view key) const {
  return root() / platform::path_from_text(key);
}

std::filesystem::path InstallArea::installed(std::string_view key) const {
  return games_ / platform::path_from_text(key);
}

Result<std::optional<platform::FileLock>> InstallArea::lock(std::string_view key,
                                                            const std::stop_token& stop) const {
  std::error_code error;
  std::filesystem::create_directories(root(), error);
  if (error) return fail(platform::system_error_text(error));
  for (;;) {
    Result<std::optional<platform::FileLock>> taken =
        platform::FileLock::try_acquire(lock_file(key));
    // Returns both a failure and a lock taken; only "held elsewhere" (nullopt) waits and retries.
    if (!taken || *taken) return taken;
    // Stop is checked only after a failed attempt, so a free lock is taken even after a stop
    // request.
    if (stop.stop_requested()) return std::optional<platform::FileLock>();
    std::this_thread::sleep_for(lock_poll_interval);
  }
}

void InstallArea::clean_leftovers(std::string_view held_key) const {
  std::error_code error;
  // Work folders of earlier versions, which kept no lock: `games/.download-<key>-<stamp>-<n>`.
  for (std::filesystem::directory_iterator listing(games_, error), end; !error && listing != end;
       listing.increment(error)) {
    if (platform::path_text(listing->path().filename()).starts_with(".download-")) {
      remove_tree(listing->path());
    }
  }

  error.clear();
  std::vector<std::string> keys;
  for (std::filesystem::directory_iterator listing(root(), error), end; !error && listing != end;
       listing.increment(error)) {
    const std::string name = platform::path_text(listing->path().filename());
    std::error_code not_a_folder;
    // A name that safe_slug would change is no key, so lock files and stray names are skipped.
    if (listing->is_directory(not_a_folder) && safe_slug(name) == name) keys.push_back(name);
  }
  for (const std::string& key : keys) {
    // The caller already holds this key's lock, so its leftovers are cleaned without taking it
    // again.
    if (key == held_key) {
      clean(key);
      continue;
    }
    Result<std::optional<platform::FileLock>> lock =
        platform::FileLock::try_acquire(lock_file(key));
    if (lock && *lock) clean(key);
  }
}

void InstallArea::discard(std::string_view key) const {
  // Without a work folder there is nothing to remove, so the lock is never tried.
  if (!present(work(key))) return;
  Result<std::optional<platform::FileLock>> lock = platform::FileLock::try_acquire(lock_file(key));
  if (lock && *lock) remove_tree(work(key));
}

void InstallArea::clean(std::string_view key) const {
  const std::filesystem::path previous = this->previous(key);
  if (present(previous)) {
    std::error_code error;
    // An interrupted swap left the old installation aside. It goes back only when nothing took its
    // place; otherwise the installed folder is newer and `previous` is removed.
    if (!present(installed(key))) std::filesystem::rename(previous, installed(key), error);
    if (error || present(previous)) remove_tree(previous);
  }
  remove_tree(staging(key));
  remove_tree(unpacked(key));
  const std::filesystem::path download = this->download(key);
  if ((!holds_resumable_download(download) && !holds_resumable_changes(download)) ||
      kept_too_long(download)) {
    remove_tree(download);
  }
  std::error_code not_empty;
  // Plain remove only deletes an empty folder, so a kept download keeps its work folder; failure
  // is ignored.
  std::filesystem::remove(work(key), not_empty);
}

Status InstallArea::swap_in(std::string_view key) const {
  const std::filesystem::path installed = this->installed(key);
  const std::filesystem::path previous = this->previous(key);
  // Clears a `previous` left by an earlier run so the rename into that name can succeed.
  remove_tree(previous);
  std::error_code error;
  const bool had_previous = present(installed);
  if (had_previous) {
    std::filesystem::rename(installed, previous, error);
    if (error) return fail(platform::system_error_text(error));
  }
  std::filesystem::rename(staging(key), installed, error);
  if (error) {
    std::error_code ignored;
    // Puts the old installation back, best effort, so a failed swap still leaves it in place.
    if (had_previous) std::filesystem::rename(previous, installed, ignored);
    return fail(platform::system_error_text(error));
  }
  remove_tree(previous);
  return {};
}

}  // namespace kivora::games
