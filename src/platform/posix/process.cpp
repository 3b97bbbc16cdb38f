#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

extern char** environ;

namespace kivora::platform {
namespace {

// Only async-signal-safe calls may run between fork and exec in a multi-threaded process.
[[noreturn]] void report_and_exit(int pipe_end, int error) {
  while (::write(pipe_end, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void close_pipe(int ends[2]) {
  if (ends[0] >= 0) ::close(ends[0]);
  if (ends[1] >= 0) ::close(ends[1]);
}

pid_t wait_for(pid_t child, int& status) {
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited;
}

}  // namespace

Status start_detached(const std::filesystem::path& program,
                      const std::filesystem::path& working_folder) {
  // Everything the children need is prepared before fork: they must not allocate.
  const std::string program_path = program.native();
  const std::string folder = working_folder.native();
  char* const arguments[] = {const_cast<char*>(program_path.c_str()), nullptr};

  // The grandchild reports a failed chdir or exec through this pipe; a successful exec closes it.
  int error_pipe[2] = {-1, -1};
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return fail(system_error_text(errno));

  // A double fork: the intermediate child exits at once, so the game is adopted by init and never
  // lingers as a zombie of this long-running process; setsid detaches it from our session.
  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    const int error = errno;
    close_pipe(error_pipe);
    return fail(system_error_text(error));
  }
  if (intermediate == 0) {
    ::close(error_pipe[0]);
    const pid_t game = ::fork();
    if (game < 0) report_and_exit(error_pipe[1], errno);
    if (game > 0) ::_exit(0);

    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // The game gets the standard handles, not the window's sockets and files.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::chdir(folder.c_str()) != 0) report_and_exit(error_pipe[1], errno);
    ::execve(program_path.c_str(), arguments, environ);
    report_and_exit(error_pipe[1], errno);
  }

  ::close(error_pipe[1]);
  error_pipe[1] = -1;
  int status = 0;
  wait_for(intermediate, status);

  int child_error = 0;
  ssize_t received;
  do {
    received = ::read(error_pipe[0], &child_error, sizeof child_error);
  } while (received < 0 && errno == EINTR);
  close_pipe(error_pipe);

  if (received == static_cast<ssize_t>(sizeof child_error))
    return fail(system_error_text(child_error));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(system_error_text(ECHILD));
  return {};
}

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return fail(system_error_text(error));

  int status = 0;
  if (wait_for(child, status) < 0) return fail(system_error_text(errno));
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace kivora::platform
