// A stand-in for the programs the game manager starts (a game, powershell.exe): it records where
// it runs and the arguments it received, as the system split them, into "<its path>.record". It
// waits while "<its path>.hold" exists and ends with the number in "<its path>.exit-code", if any.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "platform/windows/wide.h"

namespace {

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main(int argc, char** argv) {
  using kivora::platform::from_wide;
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf(
        "Usage: kivora-recording-program.exe [ARGUMENT...]\n"
        "A test stand-in for a game or powershell.exe: writes its working folder and arguments\n"
        "to <its path>.record, waits while <its path>.hold exists, and exits with the number in\n"
        "<its path>.exit-code.\n");
    return 0;
  }
  const std::wstring self = own_path();
  while (exists(self + L".hold")) ::Sleep(10);

  std::wstring folder(32768, L'\0');
  folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  nlohmann::json record = {{"folder", from_wide(folder)}, {"arguments", nlohmann::json::array()}};
  for (int i = 1; i < count; ++i) record["arguments"].push_back(from_wide(arguments[i]));
  ::LocalFree(arguments);

  // Written beside, then renamed: a reader sees no record or a whole one.
  const std::wstring partial = self + L".record.partial";
  std::ofstream(std::filesystem::path(partial), std::ios::binary) << record.dump();
  ::MoveFileExW(partial.c_str(), (self + L".record").c_str(), MOVEFILE_REPLACE_EXISTING);

  int exit_code = 0;
  std::ifstream(std::filesystem::path(self + L".exit-code")) >> exit_code;
  return exit_code;
}
