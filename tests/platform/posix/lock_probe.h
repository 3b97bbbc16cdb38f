#pragma once
// A second process for the file-lock tests, forked: "try" ends with 0 when another holder has
// the lock on `path`, 1 when it was free; "crash" takes the lock and ends without releasing it.
// The Windows half starts a program (windows/lock_probe.h).

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "platform/file_lock.h"

namespace kivora::testing {

inline int run_lock_probe(std::string_view action, const std::filesystem::path& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (action == "try") {
      const auto taken = platform::FileLock::try_acquire(path);
      _exit(taken && !*taken ? 0 : 1);
    }
    const auto held = platform::FileLock::acquire(path);
    _exit(held ? 0 : 1);  // no destructor runs
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 99;
  return WEXITSTATUS(status);
}

}  // namespace kivora::testing
