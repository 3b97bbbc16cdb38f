/*
 * Tests where user folders come from on POSIX. user_data_root takes XDG_DATA_HOME only when it is
 * absolute, and otherwise uses HOME's .local/share. desktop_dir_from_user_dirs parses a
 * user-dirs.dirs text. desktop_folder reads that file from XDG_CONFIG_HOME or HOME's .config, and
 * otherwise falls back to HOME's Desktop. Each case sets HOME and the XDG variables through a
 * ScopedEnvironment made for it.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include "environment_variables.h"
#include "platform/posix/user_dirs.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::platform {
namespace {

TEST(UserDataRoot, FollowsXdgDataHomeWhenItIsAbsolute) {
  const struct {
    std::optional<std::string> xdg_data_home;
    std::string expected;
  } cases[] = {
      {"/srv/data", "/srv/data"},
      {std::nullopt, "/home/lea/.local/share"},
      {"", "/home/lea/.local/share"},
      {"relative/data", "/home/lea/.local/share"},
  };
  // Unset, empty and relative values all fall back to HOME's .local/share.
  for (const auto& c : cases) {
    testing::ScopedEnvironment environment;
    environment.set("HOME", "/home/lea");
    environment.set("XDG_DATA_HOME", c.xdg_data_home);
    const Result<std::filesystem::path> root = user_data_root();
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, c.expected) << c.xdg_data_home.value_or("(unset)");
  }
}

TEST(DesktopDirFromUserDirs, ReadsTheLastValidAssignment) {
  const struct {
    // The last valid assignment wins, spaces around "=" are allowed, and "$HOME" is expanded only
    // as a whole word. Escaped quotes are kept as quotes. Relative, unquoted or wrongly named
    // entries give nullopt.
    std::string file;
    std::optional<std::string> expected;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", "/home/lea/Bureau"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/T\"\n  XDG_DESKTOP_DIR = \"/mnt/desk\"\n", "/mnt/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/Old\"\nXDG_DESKTOP_DIR=\"$HOME/New\"\n", "/home/lea/New"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/lea"},
      {"XDG_DESKTOP_DIR=\"$HOME/Mon \\\"Bureau\\\"\"\n", "/home/lea/Mon \"Bureau\""},
      {"XDG_DESKTOP_DIR=\"relative/desk\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOMEx/desk\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DESKTOP_DIRECTORY=\"/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_dir_from_user_dirs(c.file, "/home/lea"), c.expected) << c.file;
  }
}

TEST(DesktopFolder, UsesTheUserDirsFileElseHomeDesktop) {
  testing::TempFolder home;
  testing::ScopedEnvironment environment;
  environment.set("HOME", home.path().string());
  // Unset, so the first two steps go through HOME's .config.
  environment.set("XDG_CONFIG_HOME", std::nullopt);

  Result<std::filesystem::path> desktop = desktop_folder();
  ASSERT_TRUE(desktop);
  EXPECT_EQ(*desktop, home / "Desktop");

  testing::write_text(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  desktop = desktop_folder();
  ASSERT_TRUE(desktop);
  EXPECT_EQ(*desktop, home / "Bureau");

  testing::write_text(home / "other-config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desk\"\n");
  // The file under XDG_CONFIG_HOME wins even though HOME's .config file still exists.
  environment.set("XDG_CONFIG_HOME", (home / "other-config").string());
  desktop = desktop_folder();
  ASSERT_TRUE(desktop);
  EXPECT_EQ(*desktop, "/srv/desk");
}

}  // namespace
}  // namespace kivora::platform
