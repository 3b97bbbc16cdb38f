#include "games/install.h"

#include <algorithm>
#include <map>
#include <set>

#include "games/archive_path.h"
#include "games/central_directory.h"
#include "games/download.h"
#include "games/download_address.h"
#include "games/executables.h"
#include "games/extraction.h"
#include "games/install_area.h"
#include "games/installed_files.h"
#include "games/library.h"
#include "games/registry.h"
#include "games/shortcut.h"
#include "games/release_manifest.h"
#include "games/slug.h"
#include "games/update_download.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

constexpr auto progress_interval = std::chrono::milliseconds(100);

Status make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(platform::system_error_text(error));
  return {};
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Passes the reports of both phases through one pacer to the caller's listener.
class Reporter {
 public:
  explicit Reporter(const InstallControl& control) : control_(control) {}

  void operator()(InstallProgress::Phase phase, std::uint64_t done,
                  std::optional<std::uint64_t> total) {
    if (!control_.progress) return;
    const InstallProgress progress{phase, done, total};
    if (pacer_.due(progress, std::chrono::steady_clock::now())) control_.progress(progress);
  }

 private:
  const InstallControl& control_;
  ProgressPacer pacer_{progress_interval};
};

// The executable of the unpacked game in `staging`, relative to it: the creator's launch path
// when there is one, else the one choose_game_executable picks.
Result<std::filesystem::path> game_executable(const std::filesystem::path& staging,
                                              const InstallRequest& request) {
  if (!request.launch_path.empty()) {
    const std::optional<std::filesystem::path> relative = safe_relative_path(request.launch_path);
    std::error_code unreadable;
    if (!relative || relative->empty() ||
        !is_executable_name(platform::path_text(relative->filename())) ||
        !std::filesystem::is_regular_file(staging / *relative, unreadable)) {
      return fail("Programme de lancement introuvable : « " + request.launch_path +
                  " » n’est pas un fichier .exe de cette archive.");
    }
    return std::filesystem::path(*relative).make_preferred();
  }
  const GameFiles files = KIVORA_TRY(list_game_files(staging));
  const std::optional<std::string> chosen =
      choose_game_executable(files, request.title, request.slug);
  if (!chosen) return fail("Aucun fichier .exe trouvé dans cette archive Windows.");
  // The registry holds the system's own separators.
  return platform::path_from_text(*chosen).make_preferred();
}

// Unpacks the archive into the staging folder and chooses the executable; answers its path
// relative to the staging folder.
Result<std::filesystem::path> unpack(const std::filesystem::path& archive, const InstallArea& area,
                                     const std::string& key, const InstallRequest& request,
                                     const InstallControl& control, Reporter& report,
                                     const ExtractionSources& sources) {
  const std::filesystem::path staging = area.staging(key);
  remove_tree(staging);
  remove_tree(area.unpacked(key));
  KIVORA_TRY(make_folders(staging));
  KIVORA_TRY(make_folders(area.unpacked(key)));
  Status unpacked = extract_archive(
      archive, staging, area.unpacked(key),
      {.stop = control.stop,
       .progress =
           [&](std::uint64_t done, std::uint64_t total) {
             report(InstallProgress::Phase::unpack, done, total);
           }},
      sources);
  remove_tree(area.unpacked(key));
  KIVORA_TRY(unpacked);

  std::filesystem::path executable = KIVORA_TRY(game_executable(staging, request));
  KIVORA_TRY(platform::make_executable(staging / executable));
  return executable;
}

struct Prepared {
  std::filesystem::path archive;     // what was unpacked
  std::filesystem::path executable;  // relative to the staging folder
};

// Fetches the archive, or only what it changes in the installed copy when there is one, then
// unpacks it as above. A download cut short stays in the download folder for the next
// installation; an archive that arrived whole is removed when it fails later.
//
// With a manifest, every entry is checked against it, which stands for the archive's digest.
// Without one, an archive with a digest is fetched whole, so that its digest can be checked.
Result<Prepared> prepare(const Environment& environment, const InstallRequest& request,
                         const ReleaseManifest* manifest,
                         const std::optional<InstalledCopy>& installed, const InstallArea& area,
                         const std::string& key, const InstallControl& control) {
  Reporter report(control);
  const std::filesystem::path download = area.download(key);
  KIVORA_TRY(make_folders(download));
  const DownloadOptions options{
      .limits = {environment.max_archive_size, environment.response_timeout,
                 environment.stall_timeout},
      .sha256 = manifest ? std::string() : request.sha256,
      .progress =
          [&](std::uint64_t held, std::optional<std::uint64_t> total) {
            report(InstallProgress::Phase::download, held, total);
          },
      .stop = control.stop};
  std::optional<PartialArchive> partial;
  if (installed && (manifest || request.sha256.empty()) && !holds_resumable_download(download)) {
    partial = KIVORA_TRY(download_changes(request.signed_url, download, *installed, manifest, options));
  }
  const std::filesystem::path archive =
      partial ? partial->archive : KIVORA_TRY(download_archive(request.signed_url, download, options));
  ExtractionSources sources{.manifest = manifest};
  if (partial) sources.reused = std::move(partial->reused);
  Result<std::filesystem::path> executable =
      unpack(archive, area, key, request, control, report, sources);
  if (!executable) {
    remove_tree(download);
    return fail(std::move(executable).error());
  }
  return Prepared{archive, std::move(*executable)};
}

bool present(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// A running game holds its files (Windows refuses to replace them) and would find them changed
// under it.
Status refuse_running(const Environment& environment, const std::string& key) {
  if (KIVORA_TRY(game_running(environment, key))) {
    return fail("Fermez le jeu avant de le mettre à jour.");
  }
  return {};
}

// Brings the player's files of the installed folder into the staged new build, leaving the
// installed folder whole until the swap. The player's files are those the old build did not bring
// (its recorded files). A game installed before builds were recorded, or whose record is lost,
// knows only the new build: files at the new build's paths are replaced by it and every other one
// is kept, as a file no one can tell from the player's. A player's file where the new build has
// one of its own wins over it and stays the player's. Empty folders are kept too. Answers the
// build files the new installation holds.
Result<InstalledFiles> stage_player_files(const std::filesystem::path& installed,
                                          const std::filesystem::path& staging,
                                          const std::optional<InstalledFiles>& old_build) {
  InstalledFiles build = KIVORA_TRY(files_below(staging));
  std::error_code not_a_folder;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(installed, not_a_folder))) {
    return build;
  }
  const std::set<std::string> old_paths = old_build ? old_build->paths() : build.paths();
  std::set<std::string> taken;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator listing(installed, error), end;
       !error && listing != end; listing.increment(error)) {
    const std::filesystem::path& path = listing->path();
    const std::filesystem::path target = staging / path.lexically_relative(installed);
    std::error_code unreadable;
    if (listing->is_directory(unreadable) && !listing->is_symlink(unreadable)) {
      if (std::filesystem::is_empty(path, unreadable) && !present(target)) {
        std::filesystem::create_directories(target, unreadable);
        if (unreadable) return fail(platform::system_error_text(unreadable));
      }
      continue;
    }
    const std::string relative = relative_text(path, installed);
    if (old_paths.contains(relative)) continue;
    if (present(target)) {
      std::filesystem::remove(target, unreadable);
      if (unreadable) return fail(platform::system_error_text(unreadable));
      taken.insert(relative);
    }
    KIVORA_TRY(carry_file(path, target));
  }
  if (error) return fail(platform::system_error_text(error));
  std::erase_if(build.files, [&](const InstalledFile& file) { return taken.contains(file.path); });
  return build;
}

// Notes the CRC-32 the archive declares for each build file whose size matches its entry (the
// last entry of a path is the one unpacked), for later updates to compare with.
void add_declared_checksums(const std::filesystem::path& archive, InstalledFiles& build) {
  const std::optional<std::vector<DirectoryEntry>> entries = read_central_directory(archive);
  if (!entries) return;
  std::map<std::string, const DirectoryEntry*> last;
  for (const DirectoryEntry& entry : *entries) {
    if (entry.raw_name.find('\0') != std::string::npos) continue;
    const std::optional<std::filesystem::path> relative = safe_relative_path(entry.raw_name);
    if (!relative || relative->empty()) continue;
    last[relative_text(*relative, {})] = &entry;
  }
  for (InstalledFile& file : build.files) {
    const auto found = last.find(file.path);
    if (found != last.end() && found->second->size == file.size) {
      file.crc32 = found->second->crc32;
    }
  }
}

bool same_key(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::ranges::equal(a, b, {}, lower, lower);
}

// A game recorded under this key, ASCII case aside (Windows names folders so), that is not the
// one being installed would lose its folder to it. An unreadable registry is reported by the
// registry step, as when no game was installed.
Status refuse_another_game(const Environment& environment, const std::string& key,
                           const std::string& game_id) {
  const Result<std::vector<InstalledGame>> games = read_installed_games(environment);
  if (!games) return {};
  for (const InstalledGame& installed : *games) {
    if (same_key(installed.slug, key) && installed.game_id != game_id) {
      return fail("Un autre jeu est déjà installé sous ce nom : désinstallez-le d'abord.");
    }
  }
  return {};
}

}  // namespace

Result<InstalledGame> install_game(const Environment& environment, const InstallRequest& request,
                                   const InstallControl& control) {
  if (control.stop.stop_requested()) return fail(std::string(cancelled_text));
  if (!is_backend_download_address(request.signed_url, environment.backend_origin)) {
    return fail("Lien de téléchargement non reconnu.");
  }
  const std::string key = safe_slug(request.slug);

  const std::filesystem::path data_directory = KIVORA_TRY(environment.data_directory());
  std::error_code error;
  const std::filesystem::path games = std::filesystem::absolute(data_directory / "games", error);
  if (error) return fail(platform::system_error_text(error));
  KIVORA_TRY(make_folders(games));

  const InstallArea area(games);
  const std::optional<platform::FileLock> lock = KIVORA_TRY(area.lock(key, control.stop));
  if (!lock) return fail(std::string(cancelled_text));
  area.clean_leftovers(key);
  KIVORA_TRY(refuse_another_game(environment, key, request.game_id));
  if (present(area.installed(key))) KIVORA_TRY(refuse_running(environment, key));
  const std::optional<InstalledFiles> old_build = KIVORA_TRY(read_installed_files(environment, key));
  std::optional<ReleaseManifest> manifest;
  if (!request.manifest.empty() && !request.manifest_sha256.empty()) {
    manifest = KIVORA_TRY(read_release_manifest(request.manifest, request.manifest_sha256));
  }
  std::optional<InstalledCopy> installed_copy;
  if (old_build && present(area.installed(key))) {
    installed_copy.emplace(InstalledCopy{area.installed(key), *old_build});
  }

  Result<Prepared> prepared = prepare(environment, request, manifest ? &*manifest : nullptr,
                                      installed_copy, area, key, control);
  if (prepared && control.stop.stop_requested()) prepared = fail(std::string(cancelled_text));
  InstalledFiles build;
  if (prepared) {
    Result<InstalledFiles> staged =
        stage_player_files(area.installed(key), area.staging(key), old_build);
    if (staged) {
      build = std::move(*staged);
      add_declared_checksums(prepared->archive, build);
    } else {
      prepared = fail(std::move(staged).error());
    }
  }
  // The game may have been started while the new build arrived.
  if (prepared && present(area.installed(key))) {
    if (Status idle = refuse_running(environment, key); !idle) prepared = fail(idle.error());
  }
  if (prepared) {
    if (Status swapped = area.swap_in(key); !swapped) prepared = fail(swapped.error());
  }
  if (!prepared) {
    // A download cut short stays for the next installation, unless the installation was stopped.
    remove_tree(area.staging(key));
    if (control.stop.stop_requested()) remove_tree(area.download(key));
    std::filesystem::remove(area.download(key), error);  // when empty
    std::filesystem::remove(area.work(key), error);
    return fail(std::move(prepared).error());
  }
  remove_tree(area.work(key));
  KIVORA_TRY(write_installed_files(environment, key, build));

  const std::filesystem::path install_folder = area.installed(key);
  const std::string install_dir = platform::path_text(install_folder);
  const std::string executable_path = platform::path_text(install_folder / prepared->executable);
  KIVORA_TRY(
      create_desktop_shortcut(environment, request.title, executable_path, install_dir, key));

  InstalledGame game{request.game_id,  key,         request.title,
                     request.version,  install_dir, executable_path,
                     request.cover_url};
  KIVORA_TRY(update_installed_games(environment, [&](std::vector<InstalledGame>& games) {
    replace_installed_game(games, game);
  }));
  return game;
}

}  // namespace kivora::games
