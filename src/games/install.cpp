#include "games/install.h"

#include <atomic>
#include <chrono>

#include "games/download.h"
#include "games/download_address.h"
#include "games/executables.h"
#include "games/extraction.h"
#include "games/registry.h"
#include "games/shortcut.h"
#include "games/slug.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

Status make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(platform::system_error_text(error));
  return {};
}

// A private folder beside the install folders for the downloaded archive and the entries being
// unpacked; removed with everything in it when the installation ends, however it ends. Its name
// starts with a dot, which no game key can.
class WorkFolder {
 public:
  static Result<WorkFolder> create(const std::filesystem::path& games, const std::string& key) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path path = games / (".download-" + key + "-" + std::to_string(stamp) + "-" +
                                          std::to_string(counter++));
    std::error_code error;
    if (!std::filesystem::create_directory(path, error)) {
      return fail(platform::system_error_text(
          error ? error : std::make_error_code(std::errc::file_exists)));
    }
    return WorkFolder(std::move(path));
  }

  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

Status download_and_unpack(const Environment& environment, const std::string& address,
                           const std::filesystem::path& games, const std::string& key,
                           const std::filesystem::path& install_folder) {
  Result<WorkFolder> work = WorkFolder::create(games, key);
  if (!work) return fail(std::move(work).error());
  const std::filesystem::path archive = work->path() / "archive.zip";

  Result<platform::OutputFile> file = platform::OutputFile::create_new(archive);
  if (!file) return fail(std::move(file).error());
  KIVORA_TRY(download_archive(
      address, *file,
      {environment.max_archive_size, environment.response_timeout, environment.stall_timeout}));
  KIVORA_TRY(file->close());
  return extract_archive(archive, install_folder, work->path());
}

}  // namespace

Result<InstalledGame> install_game(const Environment& environment, const InstallRequest& request) {
  if (!is_backend_download_address(request.signed_url, environment.backend_origin)) {
    return fail("Lien de téléchargement non reconnu.");
  }
  const std::string key = safe_slug(request.slug);

  Result<std::filesystem::path> data_directory = environment.data_directory();
  KIVORA_TRY(data_directory);
  std::error_code error;
  const std::filesystem::path games = std::filesystem::absolute(*data_directory / "games", error);
  if (error) return fail(platform::system_error_text(error));
  KIVORA_TRY(make_folders(games));

  const std::filesystem::path install_folder = games / key;
  if (std::filesystem::exists(std::filesystem::symlink_status(install_folder, error))) {
    std::filesystem::remove_all(install_folder, error);
    if (error) return fail(platform::system_error_text(error));
  }
  KIVORA_TRY(make_folders(install_folder));

  KIVORA_TRY(download_and_unpack(environment, request.signed_url, games, key, install_folder));

  std::vector<std::filesystem::path> found;
  KIVORA_TRY(find_executables(install_folder, found, 0));
  const std::optional<std::filesystem::path> executable = choose_executable(std::move(found));
  if (!executable) return fail("Aucun fichier .exe trouvé dans cette archive Windows.");
  KIVORA_TRY(platform::make_executable(*executable));

  const std::string install_dir = platform::path_text(install_folder);
  const std::string executable_path = platform::path_text(*executable);
  KIVORA_TRY(create_desktop_shortcut(environment, request.title, executable_path, install_dir));

  InstalledGame game{request.game_id,  key,         request.title,
                     request.version,  install_dir, executable_path,
                     request.cover_url};
  Result<std::vector<InstalledGame>> registry = read_installed_games(environment);
  KIVORA_TRY(registry);
  replace_installed_game(*registry, game);
  KIVORA_TRY(write_installed_games(environment, *registry));
  return game;
}

}  // namespace kivora::games
