/*
 * Tests where user folders come from on POSIX. XDG_DATA_HOME is used only when absolute, and
 * otherwise HOME's .local/share is used. user_dir_from_user_dirs reads any one variable from a
 * user-dirs.dirs text, and desktop_dir_from_user_dirs reads the desktop one. The desktop and
 * download folders each read that file from XDG_CONFIG_HOME or HOME's .config before falling back
 * to a folder of HOME. Each test sets HOME and the XDG variables through a ScopedEnvironment.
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
  for (const auto& c : cases) {
    testing::ScopedEnvironment environment;
    environment.set("HOME", "/home/lea");
    // Setting nullopt unsets the variable, which must behave like the empty and relative values.
    environment.set("XDG_DATA_HOME", c.xdg_data_home);
    const Result<std::filesystem::path> root = user_data_root();
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, c.expected) << c.xdg_data_home.value_or("(unset)");
  }
}

TEST(DesktopDirFromUserDirs, ReadsTheLastValidAssignment) {
  const struct {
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
  // Each folder has its own variable.
  const std::string both = "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"/mnt/t\"\n";
  // A variable that is absent from the text gives nullopt even when others are present.
  EXPECT_EQ(user_dir_from_user_dirs(both, "XDG_DOWNLOAD_DIR", "/home/lea"), "/mnt/t");
  EXPECT_EQ(user_dir_from_user_dirs(both, "XDG_DESKTOP_DIR", "/home/lea"), "/home/lea/Bureau");
  EXPECT_EQ(user_dir_from_user_dirs(both, "XDG_MUSIC_DIR", "/home/lea"), std::nullopt);
}

TEST(UserFolders, UseTheUserDirsFileElseAFolderOfHome) {
  testing::TempFolder home;
  testing::ScopedEnvironment environment;
  environment.set("HOME", home.path().string());
  environment.set("XDG_CONFIG_HOME", std::nullopt);
  // Each entry pairs a folder function with its fallback under HOME and the variable it reads, so
  // both folders go through the same three steps.
  const struct {
    const char* name;
    Result<std::filesystem::path> (*folder)();
    std::filesystem::path fallback;  // in HOME
    std::string variable;
  } folders[] = {
      {"desktop", desktop_folder, "Desktop", "XDG_DESKTOP_DIR"},
      {"download", download_folder, "Downloads", "XDG_DOWNLOAD_DIR"},
  };
  for (const auto& f : folders) {
    // Both config folders are removed and XDG_CONFIG_HOME is unset, so files written for the
    // previous folder cannot decide this one.
    std::filesystem::remove_all(home / ".config");
    std::filesystem::remove_all(home / "other-config");
    environment.set("XDG_CONFIG_HOME", std::nullopt);
    Result<std::filesystem::path> folder = f.folder();
    ASSERT_TRUE(folder) << f.name;
    EXPECT_EQ(*folder, home / f.fallback) << f.name;

    // Written for this folder's variable only, so the result shows it reads its own line.
    testing::write_text(home / ".config/user-dirs.dirs", f.variable + "=\"$HOME/Bureau\"\n");
    folder = f.folder();
    ASSERT_TRUE(folder) << f.name;
    EXPECT_EQ(*folder, home / "Bureau") << f.name;

    testing::write_text(home / "other-config/user-dirs.dirs", f.variable + "=\"/srv/desk\"\n");
    // The file under XDG_CONFIG_HOME wins even though HOME's .config file still exists.
    environment.set("XDG_CONFIG_HOME", (home / "other-config").string());
    folder = f.folder();
    ASSERT_TRUE(folder) << f.name;
    EXPECT_EQ(*folder, "/srv/desk") << f.name;
  }
}

}  // namespace
}  // namespace kivora::platform
