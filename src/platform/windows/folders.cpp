#include "platform/folders.h"

// windows.h comes first: the other two depend on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivora::platform {

namespace {

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id, DWORD flags) {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, flags, nullptr, &folder);
  if (FAILED(result)) {
    if (folder != nullptr) ::CoTaskMemFree(folder);
    return fail(system_error_text(static_cast<int>(HRESULT_CODE(result))));
  }
  std::filesystem::path path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

}  // namespace

Result<std::filesystem::path> user_data_root() {
  return known_folder(FOLDERID_RoamingAppData, 0);
}

Result<std::filesystem::path> desktop_folder() {
  // USERPROFILE\Desktop, also when the variable is missing: the path then starts at the root of
  // the current drive.
  std::wstring profile;
  const DWORD size = ::GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  if (size > 0) {
    profile.resize(size);
    const DWORD length = ::GetEnvironmentVariableW(L"USERPROFILE", profile.data(), size);
    profile.resize(length < size ? length : 0);
  }
  return std::filesystem::path(profile + L"\\Desktop");
}

Result<std::filesystem::path> download_folder() {
  return known_folder(FOLDERID_Downloads, KF_FLAG_CREATE);
}

Status show_folder(const std::filesystem::path& folder) {
  return start_from_path("explorer", {path_text(folder)});
}

}  // namespace kivora::platform
