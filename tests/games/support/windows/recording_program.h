#pragma once
// Copies of the recording program (tests/platform/windows/recording_program.cpp, built beside the
// test programs) under the names of the programs the game manager starts, and what they recorded.
// The POSIX half places a script (support/posix).

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.h"

namespace kivora::testing {

// What `kivora-tool` is called as a file.
inline std::string program_file_name(const std::string& name) {
  return name + ".exe";
}

struct Recorded {
  std::string folder;
  std::vector<std::string> arguments;
};

inline std::filesystem::path test_program_folder() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

// `path` with `suffix` appended to its file name ("Game.exe" -> "Game.exe.hold").
template <class Char>
std::filesystem::path with_suffix(std::filesystem::path path, const Char* suffix) {
  path += suffix;
  return path;
}

// Places the recording program at `path`, ending with `exit_code`.
inline void place_recording_program(const std::filesystem::path& path, int exit_code = 0) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(test_program_folder() / "kivora-recording-program.exe", path,
                             std::filesystem::copy_options::overwrite_existing);
  write_text(with_suffix(path, L".exit-code"), std::to_string(exit_code));
}

// What the program at `path` recorded; waits for a program that runs on its own. The record is
// renamed into place whole, yet a read right after the rename once found it empty under Wine: a
// read that gives no whole record is tried again. The deadline only bounds a broken run.
inline std::optional<Recorded> recorded_by(const std::filesystem::path& path) {
  const std::filesystem::path record = with_suffix(path, L".record");
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(record)) {
      const nlohmann::json json = nlohmann::json::parse(read_text(record), nullptr, false);
      if (!json.is_discarded()) return Recorded{json["folder"], json["arguments"]};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace kivora::testing
