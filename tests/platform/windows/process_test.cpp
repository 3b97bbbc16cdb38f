/*
 * Checks the Windows process calls against the recording program, which waits while a hold file
 * exists and then writes its folder and arguments to a record file. start_detached must answer
 * while the program is still held, and report each failure with the system's text for the Windows
 * error code. run_and_wait must find a tool only through PATH, give it every argument intact and
 * return its exit code. The hold file is always written after the program is placed and before it
 * is started, so no record can appear too early.
 */
#include "platform/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "environment_variables.h"
#include "platform/system_error.h"
#include "recording_program.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::platform {
namespace {

using testing::place_recording_program;
using testing::recorded_by;
using testing::TempFolder;

TEST(StartDetached, StartsTheProgramInItsFolderAndDoesNotWaitForIt) {
  TempFolder folder;
  // The folder name holds a space and non-ASCII text, so the start folder must reach the program
  // as UTF-16 intact.
  const std::filesystem::path game_folder = folder / L"games\\star miner \u00e9t\u00e9";
  const std::filesystem::path program = game_folder / "bin/Game.exe";
  place_recording_program(program);
  // The game holds until told to go on: start_detached must answer before it ends.
  testing::write_text(testing::with_suffix(program, L".hold"), "");

  // The program is held at this point, so an answer here shows start_detached did not wait for it.
  const Status started = start_detached(program, game_folder);
  ASSERT_TRUE(started) << started.error();
  // The record is written only after the hold file is gone, so its absence proves the program was
  // still waiting.
  EXPECT_FALSE(std::filesystem::exists(testing::with_suffix(program, L".record")));
  std::filesystem::remove(testing::with_suffix(program, L".hold"));

  // After the hold is lifted, the record shows the folder the program ran in.
  const auto recorded = recorded_by(program);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->folder, path_text(game_folder));
  EXPECT_TRUE(recorded->arguments.empty());
}

TEST(StartDetached, ReportsWhyAProgramCannotStart) {
  TempFolder folder;
  // Game.exe exists, so its only failure is the missing start folder.
  place_recording_program(folder / "Game.exe");
  // readme.exe is text, so starting it must fail with the bad-executable code.
  testing::write_text(folder / "readme.exe", "not a program");
  const struct {
    std::filesystem::path program;
    std::filesystem::path folder;
    DWORD error;
  } cases[] = {
      {folder / "missing.exe", folder.path(), ERROR_FILE_NOT_FOUND},
      {folder / "Game.exe", folder / "missing-folder", ERROR_DIRECTORY},
      {folder / "readme.exe", folder.path(), ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& c : cases) {
    const Status started = start_detached(c.program, c.folder);
    ASSERT_FALSE(started) << c.program;
    // Each error code is turned into text the same way start_detached reports it, then compared.
    EXPECT_EQ(started.error(), system_error_text(static_cast<int>(c.error))) << c.program;
  }
}

TEST(RunAndWait, FindsTheProgramInPathPassesEveryArgumentWholeAndAnswersItsExitCode) {
  TempFolder folder;
  place_recording_program(folder / "tools/kivora-tool.exe", 3);
  testing::ScopedEnvironment environment;
  // The ";" separator is the Windows PATH one. A missing folder comes first, so the search must go
  // past it.
  environment.set("PATH", path_text(folder / "nothing here") + ";" + path_text(folder / "tools"));

  // Every argument, including the empty one, the quotes, the trailing backslash and the shell
  // operators, must come back whole from CommandLineToArgvW in the recording program.
  const std::vector<std::string> arguments = {"-Command",
                                              "",
                                              "\"",
                                              "a\"b c\"d",
                                              "C:\\Program Files\\",
                                              "tab\there",
                                              "$s='x';$s.Save() \" & calc.exe & \"",
                                              "L\xE2\x80\x99\xC3\xA9t\xC3\xA9"};
  // The tool is named without ".exe", so finding it depends on the search adding the extension.
  const Result<int> exit_code = run_and_wait("kivora-tool", arguments);
  ASSERT_TRUE(exit_code) << exit_code.error();
  EXPECT_EQ(*exit_code, 3);
  const auto recorded = recorded_by(folder / "tools/kivora-tool.exe");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->arguments, arguments);
}

// The tool is placed in the current folder, but PATH names only an empty folder.
TEST(RunAndWait, AProgramMissingFromPathIsNotFoundEvenInTheCurrentFolder) {
  TempFolder folder;
  place_recording_program(folder / "kivora-tool.exe");
  testing::ScopedEnvironment environment;
  environment.set("PATH", path_text(folder / "empty"));
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current folder is set for the whole process and restored before any assertion can end the
  // test.
  std::filesystem::current_path(folder.path());
  const Result<int> missing = run_and_wait("kivora-tool", {});
  std::filesystem::current_path(previous);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), system_error_text(ERROR_FILE_NOT_FOUND));
  // No record shows the tool in the current folder was never started.
  EXPECT_FALSE(std::filesystem::exists(folder / "kivora-tool.exe.record"));
}

}  // namespace
}  // namespace kivora::platform
