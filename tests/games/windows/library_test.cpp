// What uninstalling meets on Windows alone: files that a running game holds open.

#include <windows.h>

#include "library_fixture.h"
#include "support/files.h"

namespace kivora::games {
namespace {

TEST_F(LibraryTest, AFileInUseStopsTheUninstallationAndKeepsTheEntry) {
  const InstalledGame game = add_game("busy", "Busy");
  const std::filesystem::path save = platform::path_from_text(game.install_dir) / "save.dat";
  testing::write_text(save, "progress");
  // A running game holds its files open without sharing their deletion.
  const HANDLE held = ::CreateFileW(save.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status uninstalled = uninstall_game(environment, "busy");
  ::CloseHandle(held);
  ASSERT_FALSE(uninstalled);
  EXPECT_TRUE(uninstalled.error().ends_with(" (os error 32)") ||
              uninstalled.error().ends_with(" (os error 5)"))
      << uninstalled.error();
  EXPECT_TRUE(std::filesystem::exists(shortcut("Busy")));
  EXPECT_EQ(*list_installed_games(environment), std::vector<InstalledGame>{game});
}

}  // namespace
}  // namespace kivora::games
