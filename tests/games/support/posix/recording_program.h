#pragma once
// A stand-in for the programs the game manager starts (a game, powershell.exe), placed under
// their names: a shell script that records where it runs and the arguments it received into
// "<its path>.record", waits while "<its path>.hold" exists and ends with the number in
// "<its path>.exit-code". The Windows half copies a built program (support/windows).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace kivora::testing {

// What `kivora-tool` is called as a file.
inline std::string program_file_name(const std::string& name) {
  return name;
}

struct Recorded {
  std::string folder;
  std::vector<std::string> arguments;
};

// `path` with `suffix` appended to its file name ("Game.exe" -> "Game.exe.hold").
template <class Char>
std::filesystem::path with_suffix(std::filesystem::path path, const Char* suffix) {
  path += suffix;
  return path;
}

// Places the recording program at `path`, ending with `exit_code`.
inline void place_recording_program(const std::filesystem::path& path, int exit_code = 0) {
  // Each value ends with a NUL byte, which no argument holds; the record is renamed into place
  // whole. The tools it uses are the system's, whatever PATH a test gives it.
  write_text(path,
             "#!/bin/sh\n"
             "PATH=/usr/bin:/bin\n"
             "while [ -e \"$0.hold\" ]; do sleep 0.01; done\n"
             "printf '%s\\0' \"$(pwd -P)\" \"$@\" > \"$0.record.partial\"\n"
             "mv -f \"$0.record.partial\" \"$0.record\"\n"
             "exit \"$(cat \"$0.exit-code\")\"\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  write_text(with_suffix(path, ".exit-code"), std::to_string(exit_code));
}

// What the program at `path` recorded; waits for a program that runs on its own. The deadline
// only bounds a broken run.
inline std::optional<Recorded> recorded_by(const std::filesystem::path& path) {
  const std::filesystem::path record = with_suffix(path, ".record");
  for (int i = 0; i < 3000 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!std::filesystem::exists(record)) return std::nullopt;
  const std::string text = read_text(record);
  std::vector<std::string> values;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) return std::nullopt;
    values.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (values.empty()) return std::nullopt;
  return Recorded{values.front(), {values.begin() + 1, values.end()}};
}

}  // namespace kivora::testing
