// Starting programs: a game left to run on its own in its folder, a tool found in PATH and waited
// for. The programs started are stand-ins that record where they ran and what they were given
// (recording_program.h).

#include "platform/process.h"

#include <gtest/gtest.h>

#include <thread>

#include "environment_variables.h"
#include "platform/files.h"
#include "platform/text.h"
#include "recording_program.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "system_expectations.h"

namespace kivora::platform {
namespace {

using testing::place_recording_program;
using testing::program_file_name;
using testing::recorded_by;
using testing::TempFolder;
using testing::with_suffix;

// start_program must answer while the game still waits on its hold file. Once the file is gone,
// the game records its folder and arguments and ends with the exit code it was given.
TEST(StartProgram, StartsTheProgramInItsFolderAnswersAtOnceAndTellsItsEnd) {
  TempFolder folder;
  const std::filesystem::path game_folder =
      folder / "games" / path_from_text("star miner \xC3\xA9t\xC3\xA9");
  const std::filesystem::path program = game_folder / "bin/Game.exe";
  // The 3 is the exit code that wait must report below.
  place_recording_program(program, 3);
  // The game holds until told to go on: start_program must answer before it ends.
  testing::write_text(with_suffix(program, ".hold"), "");

  Result<StartedProgram> started = start_program(program, game_folder);
  ASSERT_TRUE(started) << started.error();
  // The program writes its record only after the hold file is gone, so no record here shows that
  // start_program did not wait for the program to end.
  EXPECT_FALSE(std::filesystem::exists(with_suffix(program, ".record")));
  std::filesystem::remove(with_suffix(program, ".hold"));

  // After the hold file is removed, the record gives the folder the program ran in, which must be
  // the game folder passed to start_program, and no arguments.
  const auto recorded = recorded_by(program);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->folder, path_text(game_folder));
  EXPECT_TRUE(recorded->arguments.empty());
  // An empty stop token ({}) carries no stop request, so this wait lasts until the program ends.
  const std::optional<ProgramEnd> end = started->wait({});
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 3u);
  // The end was handed out by the first wait, so a second wait gives an empty answer.
  EXPECT_FALSE(started->wait({})) << "an end is told once";
}

// The program stays held for the whole wait, so only the stop request can end it.
TEST(StartProgram, AStopRequestEndsTheWaitAndLeavesTheProgramRunning) {
  TempFolder folder;
  const std::filesystem::path program = folder / "Game.exe";
  place_recording_program(program);
  testing::write_text(with_suffix(program, ".hold"), "");
  Result<StartedProgram> started = start_program(program, folder.path());
  ASSERT_TRUE(started) << started.error();

  std::stop_source stop;
  // The stop may be requested before the wait starts or while it runs; either way wait must return
  // empty.
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(started->wait(stop.get_token()));
  stopper.join();
  // One folder is asked about, so front() is its answer: the held program must still be running
  // after the wait gave up.
  const Result<std::vector<bool>> running = programs_running_in({folder.path()});
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(running->front());
  // Removing the hold file lets the program go on and write its record, which shows it was still
  // alive.
  std::filesystem::remove(with_suffix(program, ".hold"));
  EXPECT_TRUE(recorded_by(program));
}

// Each of three failures must give its own text: a missing program, a missing start folder, and an
// executable file whose content is no program.
TEST(StartProgram, ReportsWhyAProgramCannotStart) {
  TempFolder folder;
  place_recording_program(folder / "Game.exe");
  testing::write_text(folder / "readme.exe", testing::no_program_bytes);
  // Marked executable, readme.exe fails because of its content rather than its permissions.
  ASSERT_TRUE(make_executable(folder / "readme.exe"));
  const struct {
    std::filesystem::path program;
    std::filesystem::path folder;
    std::string error;
  } cases[] = {
      {folder / "missing.exe", folder.path(), testing::missing_file_text},
      {folder / "Game.exe", folder / "missing-folder", testing::missing_start_folder_text},
      {folder / "readme.exe", folder.path(), testing::not_a_program_text},
  };
  // ASSERT_FALSE stops the test at the first case that does start.
  for (const auto& c : cases) {
    const Result<StartedProgram> started = start_program(c.program, c.folder);
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
  }
}

// The first PATH entry names a folder that does not exist, so the search must skip it and go on to
// the tools folder.
TEST(RunAndWait, FindsTheProgramInPathPassesEveryArgumentWholeAndAnswersItsExitCode) {
  TempFolder folder;
  testing::ScopedEnvironment environment;
  environment.set("PATH", path_text(folder / "nothing here") + testing::path_list_separator +
                              path_text(folder / "tools"));

  // Empty text, a lone quote, embedded quotes with spaces, a trailing backslash, a tab and shell
  // operators must each reach the program unchanged, as one argument.
  const std::vector<std::string> arguments = {"-Command",
                                              "",
                                              "\"",
                                              "a\"b c\"d",
                                              "C:\\Program Files\\",
                                              "tab\there",
                                              "$s='x';$s.Save() \" & calc.exe & \"",
                                              "L\xE2\x80\x99\xC3\xA9t\xC3\xA9"};
  // Code 0 is checked as well as 3. Each round places the tool again with its own code.
  for (const int code : {3, 0}) {
    const std::filesystem::path tool = folder / "tools" / program_file_name("kivora-tool");
    place_recording_program(tool, code);
    const Result<int> exit_code = run_and_wait("kivora-tool", arguments);
    ASSERT_TRUE(exit_code) << exit_code.error();
    EXPECT_EQ(*exit_code, code);
    const auto recorded = recorded_by(tool);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->arguments, arguments);
    // The record is removed so that the next round cannot pass by reading the record left by this
    // one.
    std::filesystem::remove(with_suffix(tool, ".record"));
  }
}

// The tool sits in the current folder but in no PATH folder, and run_and_wait must not fall back
// to the current folder.
TEST(RunAndWait, AProgramMissingFromPathIsNotFoundEvenInTheCurrentFolder) {
  TempFolder folder;
  place_recording_program(folder / program_file_name("kivora-tool"));
  testing::ScopedEnvironment environment;
  environment.set("PATH", path_text(folder / "empty"));
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current folder belongs to the whole process. It is restored before any assertion, so a
  // failing ASSERT cannot leave it changed.
  std::filesystem::current_path(folder.path());
  const Result<int> missing = run_and_wait("kivora-tool", {});
  std::filesystem::current_path(previous);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), testing::missing_file_text);
  // No record shows that the tool in the current folder never ran.
  EXPECT_FALSE(
      std::filesystem::exists(with_suffix(folder / program_file_name("kivora-tool"), ".record")));
}

}  // namespace
}  // namespace kivora::platform
