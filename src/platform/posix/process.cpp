#include "platform/process.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/system_error.h"

extern char** environ;

namespace kivora::platform {
namespace {

pid_t wait_for(pid_t child, int& status, int options = 0) {
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, options);
  } while (waited < 0 && errno == EINTR);
  return waited;
}

ProgramEnd program_end(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return {static_cast<std::uint32_t>(128 + signal), signal};
  }
  return {static_cast<std::uint32_t>(WEXITSTATUS(status)), 0};
}

// What a spawned program is given besides its file: a session of its own, no blocked or ignored
// signals, and no file of ours but the standard handles (not the window's sockets and files).
class SpawnSettings {
 public:
  explicit SpawnSettings(const std::string* working_folder) {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
    ::posix_spawnattr_setflags(&attributes_,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (working_folder != nullptr) {
      ::posix_spawn_file_actions_addchdir_np(&actions_, working_folder->c_str());
    }
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::vector<char*> argument_vector(const std::string& program,
                                   const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A descriptor that becomes readable when the process ends, or -1 where the kernel has none.
int process_descriptor(pid_t process) {
  return static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
}

// The link's target, or the empty path when it cannot be read (another user's process, one that
// has ended).
std::filesystem::path link_target(const std::string& link) {
  std::error_code unreadable;
  std::filesystem::path target = std::filesystem::read_symlink(link, unreadable);
  return unreadable ? std::filesystem::path() : target;
}

bool lies_in(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (path.empty()) return false;
  const std::filesystem::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : process_(other.process_), handle_(other.handle_) {
  other.process_ = -1;
  other.handle_ = -1;
}

StartedProgram& StartedProgram::operator=(StartedProgram&& other) noexcept {
  if (this != &other) {
    release();
    process_ = std::exchange(other.process_, -1);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

StartedProgram::~StartedProgram() {
  release();
}

void StartedProgram::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  process_ = -1;
}

std::optional<ProgramEnd> StartedProgram::wait(std::stop_token stop) {
  if (process_ < 0) return std::nullopt;
  const auto process = static_cast<pid_t>(process_);
  // A stop request wakes the wait through an event descriptor beside the process's own.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return std::nullopt;
  const std::unique_ptr<int, void (*)(int*)> wake_closer(new int(wake), [](int* descriptor) {
    ::close(*descriptor);
    delete descriptor;
  });
  const std::stop_callback on_stop(stop, [wake] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
  });
  for (;;) {
    int status = 0;
    const pid_t waited = wait_for(process, status, WNOHANG);
    if (waited == process) {
      release();
      return program_end(status);
    }
    if (waited < 0) {  // reaped elsewhere: its end is unknown
      release();
      return std::nullopt;
    }
    if (stop.stop_requested()) return std::nullopt;
    // Without a process descriptor, the end is looked for ten times a second.
    pollfd descriptors[2] = {{wake, POLLIN, 0}, {static_cast<int>(handle_), POLLIN, 0}};
    ::poll(descriptors, handle_ >= 0 ? 2 : 1, handle_ >= 0 ? -1 : 100);
  }
}

Result<StartedProgram> start_program(const std::filesystem::path& program,
                                     const std::filesystem::path& working_folder) {
  const std::string program_path = program.native();
  const std::string folder = working_folder.native();
  const SpawnSettings settings(&folder);
  const std::vector<char*> argv = argument_vector(program_path, {});
  pid_t process = 0;
  // glibc reports a failed chdir or exec of the child as the answer of posix_spawn itself.
  const int error = ::posix_spawn(&process, program_path.c_str(), settings.actions(),
                                  settings.attributes(), argv.data(), environ);
  if (error != 0) return fail(system_error_text(error));
  return StartedProgram(process, process_descriptor(process));
}

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
  const std::vector<char*> argv = argument_vector(program, arguments);
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return fail(system_error_text(error));

  int status = 0;
  if (wait_for(child, status) < 0) return fail(system_error_text(errno));
  return static_cast<int>(program_end(status).code);
}

Status start_from_path(const std::string& program, const std::vector<std::string>& arguments) {
  // posix_spawnp also tries the current folder when PATH holds an empty entry; such entries are
  // not ours to honour for a program started on the user's behalf.
  if (program.find('/') != std::string::npos) return fail(system_error_text(ENOENT));
  const SpawnSettings settings(nullptr);
  const std::vector<char*> argv = argument_vector(program, arguments);
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, program.c_str(), settings.actions(),
                                   settings.attributes(), argv.data(), environ);
  if (error != 0) return fail(system_error_text(error));
  // Reaped when it ends, so that it never lingers as a zombie of this long-running process.
  std::thread([child] {
    int status = 0;
    wait_for(child, status);
  }).detach();
  return {};
}

Result<std::vector<bool>> programs_running_in(const std::vector<std::filesystem::path>& folders) {
  std::vector<std::filesystem::path> real_folders;
  for (const std::filesystem::path& folder : folders) {
    std::error_code missing;
    const std::filesystem::path real = std::filesystem::weakly_canonical(folder, missing);
    real_folders.push_back(missing ? folder.lexically_normal() : real);
  }
  std::vector<bool> running(folders.size(), false);

  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return fail(system_error_text(errno));
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(processes, ::closedir);
  const std::string self = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(processes)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos ||
        name == self) {
      continue;
    }
    const std::string base = "/proc/" + std::string(name);
    const std::filesystem::path executable = link_target(base + "/exe");
    const std::filesystem::path working_folder = link_target(base + "/cwd");
    for (std::size_t i = 0; i < real_folders.size(); ++i) {
      if (lies_in(executable, real_folders[i]) || lies_in(working_folder, real_folders[i])) {
        running[i] = true;
      }
    }
  }
  return running;
}

}  // namespace kivora::platform
