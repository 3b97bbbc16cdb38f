/*
 * Keeps each game's record of its build's files as JSON under the data directory's
 * `installed-files` folder, with a text format and parser that round-trip. Writes and removals
 * hold a file lock kept beside that folder; reads take no lock. `files_below` lists a folder in
 * the same relative '/' form as the record, so callers can compare listed paths with recorded
 * ones. `carry_file` puts one file into another tree by hard link or, failing that, by copy.
 */
#include "games/installed_files.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

// Creates the folder on every call, so reading or writing works the first time without setup.
Result<std::filesystem::path> manifest_folder(const Environment& environment) {
  const std::filesystem::path folder =
      KIVORA_TRY(environment.data_directory()) / "installed-files";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(platform::system_error_text(error));
  return folder;
}

std::filesystem::path file_of(const std::filesystem::path& folder, std::string_view key) {
  return folder / platform::path_from_text(std::string(key) + ".json");
}

// The lock file sits in the data directory, beside the folder rather than inside it.
Result<platform::FileLock> lock_of(const std::filesystem::path& folder) {
  return platform::FileLock::acquire(folder.parent_path() / "installed-files.lock");
}

}  // namespace

std::string relative_text(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path relative = path.lexically_relative(folder);
  // generic_string turns separators into '/'; rebuilding a path lets path_text give UTF-8.
  // Example: on Windows, `C:\g\a\b.txt` relative to `C:\g` gives `a/b.txt`.
  return platform::path_text(std::filesystem::path(
      relative.generic_string<std::filesystem::path::value_type>()));
}

std::set<std::string> InstalledFiles::paths() const {
  std::set<std::string> paths;
  for (const InstalledFile& file : files) paths.insert(file.path);
  return paths;
}

std::string format_installed_files(const InstalledFiles& files) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const InstalledFile& file : files.files) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["path"] = file.path;
    entry["size"] = file.size;
    if (file.crc32) entry["crc32"] = *file.crc32;
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["files"] = std::move(list);
  // Tab-indented one level per depth, non-ASCII written as is, and invalid UTF-8 replaced instead
  // of thrown; ends with a newline.
  return object.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<InstalledFiles> parse_installed_files(std::string_view text) {
  // Without exceptions a parse failure yields a discarded value, which is not an object, so it
  // becomes nullopt.
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto list = object.find("files");
  if (list == object.end() || !list->is_array()) return std::nullopt;
  InstalledFiles files;
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) return std::nullopt;
    const auto path = entry.find("path");
    const auto size = entry.find("size");
    // One malformed entry rejects the whole record. A size that is negative, fractional or text
    // fails the unsigned check.
    if (path == entry.end() || !path->is_string() || size == entry.end() ||
        !size->is_number_unsigned()) {
      return std::nullopt;
    }
    InstalledFile file{path->get<std::string>(), size->get<std::uint64_t>(), std::nullopt};
    if (const auto crc32 = entry.find("crc32"); crc32 != entry.end()) {
      // A crc32 wider than 32 bits (4294967296, say) rejects the record rather than being
      // truncated.
      if (!crc32->is_number_unsigned() || crc32->get<std::uint64_t>() > UINT32_MAX) {
        return std::nullopt;
      }
      file.crc32 = crc32->get<std::uint32_t>();
    }
    files.files.push_back(std::move(file));
  }
  return files;
}

Result<std::optional<InstalledFiles>> read_installed_files(const Environment& environment,
                                                           std::string_view key) {
  const std::filesystem::path path = file_of(KIVORA_TRY(manifest_folder(environment)), key);
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return std::optional<InstalledFiles>();
  const Result<std::string> text = platform::read_file(path);
  // An unreadable file counts as no record, not as a failure, matching a file that cannot be
  // parsed.
  if (!text) return std::optional<InstalledFiles>();
  return parse_installed_files(*text);
}

Status write_installed_files(const Environment& environment, std::string_view key,
                             const InstalledFiles& files) {
  const std::filesystem::path folder = KIVORA_TRY(manifest_folder(environment));
  const platform::FileLock lock = KIVORA_TRY(lock_of(folder));
  return platform::replace_file(file_of(folder, key), format_installed_files(files));
}

Status remove_installed_files(const Environment& environment, std::string_view key) {
  const std::filesystem::path folder = KIVORA_TRY(manifest_folder(environment));
  const platform::FileLock lock = KIVORA_TRY(lock_of(folder));
  std::error_code error;
  // Removing a record that does not exist sets no error, so uninstalling twice succeeds.
  std::filesystem::remove(file_of(folder, key), error);
  if (error) return fail(platform::system_error_text(error));
  return {};
}

Result<InstalledFiles> files_below(const std::filesystem::path& folder) {
  InstalledFiles found;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator listing(folder, error), end;
       !error && listing != end; listing.increment(error)) {
    std::error_code unreadable;
    // Folders are skipped unless they are links; a link to a folder is listed like a file, and the
    // iterator does not descend into it.
    if (listing->is_directory(unreadable) && !listing->is_symlink(unreadable)) continue;
    const std::uint64_t size =
        listing->is_regular_file(unreadable) ? listing->file_size(unreadable) : 0;
    found.files.push_back(
        {relative_text(listing->path(), folder), unreadable ? 0 : size, std::nullopt});
  }
  if (error) return fail(platform::system_error_text(error));
  // Sorting by path keeps the record in path order; the formatter writes the entries in the order
  // given.
  std::ranges::sort(found.files, {}, &InstalledFile::path);
  return found;
}

Status carry_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::create_directories(to.parent_path(), error);
  if (error) return fail(platform::system_error_text(error));
  if (std::filesystem::is_symlink(from, error)) {
    std::filesystem::copy_symlink(from, to, error);
  } else {
    // A hard link fails across file systems or when `to` exists; the copy then overwrites `to`.
    std::filesystem::create_hard_link(from, to, error);
    if (error) {
      error.clear();
      std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                 error);
    }
  }
  if (error) return fail(platform::system_error_text(error));
  return {};
}

}  // namespace kivora::games
