// What starting a program does on POSIX systems alone: the game leads a session of its own, is
// waited for (no zombie stays), a signal's end reads as shells read it, the permission to run
// counts, and /proc tells which programs run from a folder.

#include "platform/process.h"

#include <signal.h>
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

TEST(StartProgram, RunsTheProgramInItsFolderInASessionOfItsOwnAndReapsIt) {
  TempFolder folder;
  const std::filesystem::path game_folder = folder / "games/star miner";
  std::filesystem::create_directories(game_folder);
  const std::filesystem::path program = game_folder / "Game.exe";
  // Reports where it runs and its /proc/<pid>/stat (parent, group and session), then ends.
  write_script(program,
               "pwd > \"$0.cwd.tmp\" && mv \"$0.cwd.tmp\" \"$0.cwd\"\n"
               "cat /proc/$$/stat > \"$0.stat.tmp\" && mv \"$0.stat.tmp\" \"$0.stat\"\n");

  Result<StartedProgram> started = start_program(program, game_folder);
  ASSERT_TRUE(started) << started.error();
  const std::optional<ProgramEnd> end = started->wait({});
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (ProgramEnd{0, 0}));

  // Waited for: no zombie is left behind.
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
  EXPECT_EQ(parent, ::getpid());
  EXPECT_EQ(session, pid) << "the game leads a session of its own";
  EXPECT_NE(session, ::getsid(0));
}

TEST(StartProgram, AProgramWithoutThePermissionToRunFailsAndLeavesNoChild) {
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
    const Result<StartedProgram> started = start_program(c.program, c.folder);
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

TEST(StartProgram, TellsASignalAsShellsDo) {
  TempFolder folder;
  const struct {
    std::string script;
    ProgramEnd end;
  } cases[] = {
      {"exit 7\n", {7, 0}},
      {"kill -SEGV $$\n", {128 + SIGSEGV, SIGSEGV}},
      {"kill -TERM $$\n", {128 + SIGTERM, SIGTERM}},
  };
  for (const auto& c : cases) {
    write_script(folder / "Game.exe", c.script);
    Result<StartedProgram> started = start_program(folder / "Game.exe", folder.path());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->wait({}), c.end) << c.script;
  }
}

// A game may be a script: its interpreter runs from elsewhere, its working folder is the game's.
TEST(ProgramsRunningIn, SeesProgramsByTheirFileOrWorkingFolderWhoeverStartedThem) {
  TempFolder folder;
  write_script(folder / "games/a/Game.exe", "while [ -e \"$0.hold\" ]; do sleep 0.01; done\n");
  write_text(folder / "games/a/Game.exe.hold", "");
  std::filesystem::create_directories(folder / "games/b");
  std::filesystem::create_directories(folder / "games/ab");
  Result<StartedProgram> started = start_program(folder / "games/a/Game.exe", folder / "games/a");
  ASSERT_TRUE(started) << started.error();

  const Result<std::vector<bool>> running = programs_running_in(
      {folder / "games/a", folder / "games/b", folder / "games/ab", folder / "games/a/../a/"});
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ(*running, (std::vector<bool>{true, false, false, true}));

  std::filesystem::remove(folder / "games/a/Game.exe.hold");
  ASSERT_TRUE(started->wait({}));
  const Result<std::vector<bool>> ended = programs_running_in({folder / "games/a"});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_FALSE(ended->front());
}

}  // namespace
}  // namespace kivora::platform
