#pragma once
// Starting other programs.

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace kivora::platform {

// Starts `program` with no arguments in `working_folder`, with this process's environment and
// standard handles, and lets it go: it is never waited for and outlives this process. Fails with
// the system's error text when the program cannot be started.
Status start_detached(const std::filesystem::path& program,
                      const std::filesystem::path& working_folder);

// Runs `program` (looked up in PATH) with `arguments`, waits for its end and answers its exit code.
// Fails with the system's error text when it cannot be started.
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace kivora::platform
