// The desktop shortcut on Windows: powershell.exe found in PATH and started with the script as
// one argument, which must reach it whole; its exit code decides (shortcut_test.cpp).

#include <windows.h>

#include <gtest/gtest.h>

#include "environment_variables.h"
#include "games/powershell_shortcut.h"
#include "games/shortcut.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "recording_program.h"
#include "support/temp_folder.h"

namespace kivora::games {
namespace {

using platform::path_text;

class WindowsShortcutTest : public ::testing::Test {
 protected:
  WindowsShortcutTest() {
    // PATH lists root/empty, where nothing is placed, before root/bin, so powershell.exe is found
    // only through the second entry.
    environment_variables.set("PATH", path_text(root / "empty") + ";" + path_text(root / "bin"));
  }
  std::filesystem::path powershell() const { return root / "bin/powershell.exe"; }

  testing::TempFolder root;
  testing::ScopedEnvironment environment_variables;
  Environment environment = Environment::with_folders(root / "data", root / "Desktop", "");
};

TEST_F(WindowsShortcutTest, RunsPowerShellWithTheScriptAsOneArgument) {
  testing::place_recording_program(powershell());
  // The apostrophe, spaces and double quotes in these paths and in the name test whether the
  // single script argument reaches the program whole.
  const std::string folder = "C:\\Users\\O'Neil\\AppData\\Roaming\\fr.tessaly.kivora\\games\\dp";
  const std::string target = folder + "\\bin\\Game \"Deluxe\".exe";
  const Status made = create_desktop_shortcut(environment, "Don't Panic: \"Deluxe\" \\ Edition",
                                              target, folder, "dp");
  ASSERT_TRUE(made) << made.error();
  const auto recorded = testing::recorded_by(powershell());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->arguments,
            powershell_shortcut_arguments("Don't Panic \"Deluxe\"  Edition", target, folder));
}

// No program is placed in root/bin, so the PATH lookup finds nothing and the system's text for
// ERROR_FILE_NOT_FOUND comes back.
TEST_F(WindowsShortcutTest, AMissingPowerShellGivesTheSystemsText) {
  const Status made = create_desktop_shortcut(environment, "Game", "C:\\g\\G.exe", "C:\\g", "game");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), platform::system_error_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace kivora::games
