/*
 * Saves downloads into the user's download folder. Application files are read from the asset table
 * and written as a new file under a free name. Downloads from other origins only get a free
 * destination. The notices tell the user where a file went, or why it did not.
 * download_application_file checks the file first, then makes the folder, then saves.
 */
#include "shell/downloads.h"

#include "assets/resolve.h"
#include "common/percent_decoding.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "shell/download_name.h"

namespace kivora::shell {
namespace {

constexpr char finished_title[] = "Téléchargement terminé";
constexpr char failed_title[] = "Téléchargement impossible";
constexpr char missing_file[] = "ce fichier n’existe pas dans l’application.";

// The bytes of the application's own file at `path`; nothing for a path that would fall back to
// another file (the page).
std::optional<std::string> application_file(const assets::Table& table, std::string_view path) {
  const std::vector<std::string> keys = assets::candidate_keys(path);
  std::optional<assets::ResolvedAsset> found = assets::resolve(table, path);
  // The resolved key must equal the path's first candidate key; a resolution to any other
  // candidate, such as the page fallback, counts as no file.
  if (!found || keys.empty() || found->key != keys.front()) return std::nullopt;
  return std::move(found->bytes);
}

bool taken(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link still counts as taken; on an error
  // its status reports as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

Result<std::filesystem::path> made_download_folder() {
  std::filesystem::path folder = KIVORA_TRY(platform::download_folder());
  std::error_code ignored;  // a folder that cannot be made fails the saving, with its reason
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

Result<std::filesystem::path> save_bytes(const std::filesystem::path& folder,
                                         std::string_view suggested, std::string_view bytes) {
  const std::filesystem::path destination =
      free_destination(folder, download_file_name(suggested), taken);
  // A new file only: one that appeared meanwhile is never replaced.
  platform::OutputFile file = KIVORA_TRY(platform::OutputFile::create_new(destination));
  Status written = file.write(bytes);
  Status closed = file.close();
  // Both results are kept, so close runs even after a failed write; the write's error is reported
  // before the close's.
  if (!written || !closed) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);  // no half file under the final name
    return fail(!written ? std::move(written).error() : std::move(closed).error());
  }
  return destination;
}

}  // namespace

DownloadNotice saved_notice(const std::filesystem::path& file) {
  return {finished_title, platform::path_text(file.filename()) + " est enregistré dans " +
                              platform::path_text(file.parent_path()) + "."};
}

DownloadNotice failed_notice(std::string_view reason) {
  return {failed_title, std::string(reason)};
}

ApplicationDownload download_application_file(const assets::Table& table, std::string_view path) {
  // The file is checked before the folder is made, so a missing file creates no folder.
  if (!application_file(table, path)) return {std::nullopt, failed_notice(missing_file)};
  Result<std::filesystem::path> saved = made_download_folder();
  if (saved) saved = save_application_file(table, path, *saved);
  if (!saved) return {std::nullopt, failed_notice(saved.error())};
  return {*saved, saved_notice(*saved)};
}

Result<std::filesystem::path> save_application_file(const assets::Table& table,
                                                    std::string_view path,
                                                    const std::filesystem::path& folder) {
  const std::optional<std::string> bytes = application_file(table, path);
  if (!bytes) return fail(platform::system_error_text(platform::file_not_found_error()));
  // The suggestion is the percent-decoded path, whose last segment becomes the name:
  // "/files/Mon%20jeu.exe" saves as "Mon jeu.exe".
  return save_bytes(folder, percent_decode(path), *bytes);
}

Result<std::filesystem::path> download_destination(std::string_view suggested) {
  const std::filesystem::path folder = KIVORA_TRY(made_download_folder());
  return free_destination(folder, download_file_name(suggested), taken);
}

}  // namespace kivora::shell
