/*
 * Finds the user's Downloads folder and writes one file from the asset table into a folder. The
 * file gets a name derived from its request path that no existing entry takes. It is created new,
 * and removed again if writing or closing fails, so a failure leaves no partial file behind.
 */
#include "shell/webview2/downloads.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "assets/resolve.h"
#include "common/percent_decoding.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "shell/download_name.h"

namespace kivora::shell::webview2 {

Result<std::filesystem::path> download_folder() {
  wchar_t* folder = nullptr;
  // KF_FLAG_CREATE makes the folder when it is missing; the returned text is freed on failure as
  // well as on success.
  const HRESULT result =
      ::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(result)) {
    ::CoTaskMemFree(folder);
    // HRESULT_CODE takes the low sixteen bits, so a Win32 error wrapped in the HRESULT gets its
    // system text.
    return fail(platform::system_error_text(HRESULT_CODE(result)));
  }
  std::filesystem::path path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

Result<std::filesystem::path> save_application_file(const assets::Table& table,
                                                    std::string_view path,
                                                    const std::filesystem::path& folder) {
  const std::vector<std::string> keys = assets::candidate_keys(path);
  const std::optional<assets::ResolvedAsset> found = assets::resolve(table, path);
  // Only an asset found under the path's first candidate key counts; one reached through a later
  // fallback key is reported as file not found.
  if (!found || keys.empty() || found->key != keys.front()) {
    return fail(platform::system_error_text(ERROR_FILE_NOT_FOUND));
  }
  const std::string name = download_file_name(percent_decode(path));
  // symlink_status makes a link count as taken even when its target is missing.
  const auto taken = [](const std::filesystem::path& candidate) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(candidate, error));
  };
  // free_destination picks a name in `folder` that `taken` does not report as taken.
  const std::filesystem::path destination = free_destination(folder, name, taken);
  // A new file only: one that appeared meanwhile is never replaced.
  Result<platform::OutputFile> file = platform::OutputFile::create_new(destination);
  if (!file) return fail(std::move(file).error());
  Status written = file->write(found->bytes);
  Status closed = file->close();
  if (!written || !closed) {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing over the write or close error being
    // returned.
    std::filesystem::remove(destination, ignored);  // no half file under the final name
    // A write error is reported ahead of a close error.
    return fail(!written ? written.error() : closed.error());
  }
  return destination;
}

}  // namespace kivora::shell::webview2
