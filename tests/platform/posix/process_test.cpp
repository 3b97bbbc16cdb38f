// What starting a program does on POSIX systems alone: the game leads a session of its own and
// is never our child, and the permission to run counts.

#include "platform/process.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::platform {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Waits for a file the started program writes; the program runs on its own, so there is nothing
// else to wait on. The deadline only bounds a broken run.
bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (std::filesystem::exists(path) && !read_text(path).empty() &&
        read_text(path).back() == '\n') {
      return true;
    }
    usleep(10'000);
  }
  return false;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(StartDetached, RunsTheProgramInItsFolderOutsideOurSessionAndLeavesNoChild) {
  TempFolder folder;
  const std::filesystem::path game_folder = folder / "games/star miner";
  std::filesystem::create_directories(game_folder);
  const std::filesystem::path program = game_folder / "Game.exe";
  // Reports where it runs and its /proc/<pid>/stat (parent, group and session), then ends.
  write_script(program,
               "pwd > \"$0.cwd.tmp\" && mv \"$0.cwd.tmp\" \"$0.cwd\"\n"
               "cat /proc/$$/stat > \"$0.stat.tmp\" && mv \"$0.stat.tmp\" \"$0.stat\"\n");

  const Status started = start_detached(program, game_folder);
  ASSERT_TRUE(started) << started.error();

  // The intermediate process has been reaped and the game was never our child: nothing to wait.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(wait_for_file(folder / "games/star miner/Game.exe.cwd"));
  EXPECT_EQ(read_text(folder / "games/star miner/Game.exe.cwd"), game_folder.string() + "\n");

  ASSERT_TRUE(wait_for_file(folder / "games/star miner/Game.exe.stat"));
  const std::string stat = read_text(folder / "games/star miner/Game.exe.stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  const long pid = std::stol(stat);
  EXPECT_NE(parent, ::getpid());
  EXPECT_EQ(session, pid) << "the game leads a session of its own";
  EXPECT_NE(session, ::getsid(0));
}

TEST(StartDetached, AProgramWithoutThePermissionToRunFailsAndLeavesNoChild) {
  TempFolder folder;
  write_text(folder / "not-runnable.exe", "MZ");
  std::filesystem::permissions(
      folder / "not-runnable.exe",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  write_text(folder / "windows.exe", std::string("MZ\x90\0\x03", 5));
  std::filesystem::permissions(folder / "windows.exe", std::filesystem::perms::owner_all);

  const struct {
    std::filesystem::path program;
    std::filesystem::path folder;
    std::string error;
  } cases[] = {
      {folder / "not-runnable.exe", folder.path(), "Permission denied (os error 13)"},
      {folder / "windows.exe", folder / "missing-folder", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const Status started = start_detached(c.program, c.folder);
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
}  // namespace kivora::platform
