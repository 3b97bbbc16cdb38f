/*
 * Checks the folders the Windows build hands out. The application data root comes from the roaming
 * known folder and does not move when APPDATA changes. The desktop is USERPROFILE joined with
 * Desktop, even when the variable is unset or empty. The downloads folder must exist and be named
 * Downloads. Each ScopedEnvironment sets variables only for the test or loop round that owns it.
 */
#include "platform/folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "environment_variables.h"

namespace kivora::platform {
namespace {

TEST(UserDataRoot, IsTheRoamingApplicationDataKnownFolder) {
  const Result<std::filesystem::path> root = user_data_root();
  ASSERT_TRUE(root) << root.error();
  EXPECT_TRUE(root->is_absolute());
  wchar_t appdata[MAX_PATH] = {};
  ASSERT_GT(::GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH), 0U);
  // APPDATA normally names the same folder; this first check relies on that.
  EXPECT_EQ(*root, std::filesystem::path(appdata)) << "the folder APPDATA names, usually";

  // The known folder, not the variable: a changed variable does not move the data.
  testing::ScopedEnvironment environment;
  // With APPDATA pointing elsewhere, the root must stay the one found before.
  environment.set("APPDATA", "C:\\elsewhere");
  const Result<std::filesystem::path> again = user_data_root();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *root);
}

TEST(DesktopFolder, IsUserProfileDesktopEvenWithoutTheVariable) {
  const struct {
    std::optional<std::string> user_profile;
    std::wstring expected;
  } cases[] = {
      {"C:\\Users\\L\xC3\xA9"
       "a",
       L"C:\\Users\\L\u00e9a\\Desktop"},
      {"D:\\Profils\\ana lima", L"D:\\Profils\\ana lima\\Desktop"},
      {std::nullopt, L"\\Desktop"},
      {"", L"\\Desktop"},
  };
  // A fresh ScopedEnvironment each round keeps one case's USERPROFILE out of the next.
  for (const auto& c : cases) {
    testing::ScopedEnvironment environment;
    // std::nullopt leaves the variable unset.
    environment.set("USERPROFILE", c.user_profile);
    const Result<std::filesystem::path> desktop = desktop_folder();
    ASSERT_TRUE(desktop);
    // Unset and empty USERPROFILE both give "\Desktop": an empty profile joined with Desktop, not
    // an error.
    EXPECT_EQ(desktop->native(), c.expected) << c.user_profile.value_or("(unset)");
  }
}

TEST(DownloadFolder, IsTheUsersDownloadsFolder) {
  const Result<std::filesystem::path> folder = download_folder();
  ASSERT_TRUE(folder) << folder.error();
  // Only the last component and its existence are checked, since the full path depends on the
  // user.
  EXPECT_EQ(folder->filename(), "Downloads");
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
}

}  // namespace
}  // namespace kivora::platform
