#pragma once
// Starting other programs, watching them end, and telling which programs run from a folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/result.h"

namespace kivora::platform {

// How a program ended.
struct ProgramEnd {
  // Its exit code: on Windows the process's exit status as is, NTSTATUS values such as
  // 0xC0000005 included; on POSIX systems the exit status, or 128 + the signal's number for a
  // program that a signal ended, as shells report it.
  std::uint32_t code = 0;
  // The signal that ended it (POSIX systems); 0 when it exited by itself.
  int signal = 0;

  bool operator==(const ProgramEnd&) const = default;
};

// A program this process started, until it is waited for or let go.
class StartedProgram {
 public:
  StartedProgram(StartedProgram&& other) noexcept;
  StartedProgram& operator=(StartedProgram&& other) noexcept;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  // Lets the program go without waiting: it runs on, also after this process has ended.
  ~StartedProgram();

  // Waits until the program ends and answers how; nullopt when `stop` is requested first (the
  // program runs on), or when it was already waited for.
  std::optional<ProgramEnd> wait(std::stop_token stop);

 private:
  friend Result<StartedProgram> start_program(const std::filesystem::path&,
                                              const std::filesystem::path&);
  StartedProgram(std::intptr_t process, std::intptr_t handle) : process_(process), handle_(handle) {}
  void release();

  std::intptr_t process_;  // the process id (POSIX) or handle (Windows); -1: none
  std::intptr_t handle_;   // a process file descriptor (Linux), -1 when the system has none
};

// Starts `program` with no arguments in `working_folder`, with this process's environment and
// standard handles and no other inherited file, in a session of its own on POSIX systems (a game
// outlives the terminal and the window that started it). Fails with the system's error text when
// the program cannot be started.
Result<StartedProgram> start_program(const std::filesystem::path& program,
                                     const std::filesystem::path& working_folder);

// Runs `program` (looked up in PATH) with `arguments`, waits for its end and answers its exit code.
// Fails with the system's error text when it cannot be started.
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

// Starts `program` (looked up in PATH; never in the current folder) with `arguments` and lets it
// run on its own. Fails with the system's error text when it cannot be started.
Status start_from_path(const std::string& program, const std::vector<std::string>& arguments);

// For each folder, whether a program of this user runs from it or from below it: its executable
// file lies there, or (POSIX systems, where a game may be a script run by an interpreter) its
// working folder does. Asked of the system (/proc, the process snapshot), so programs that other
// processes started count too. Fails with the system's error text when the processes cannot be
// listed.
Result<std::vector<bool>> programs_running_in(const std::vector<std::filesystem::path>& folders);

}  // namespace kivora::platform
