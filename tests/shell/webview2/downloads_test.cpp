// The application's own files that the page downloads, saved from the asset table into a folder
// of the test (the shell saves them into the user's Downloads folder).

#include "shell/webview2/downloads.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "assets/resolve.h"
#include "assets/table.h"
#include "platform/system_error.h"
#include "platform/text.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::shell::webview2 {
namespace {

using assets::bundled_table;
using platform::path_from_text;

std::string bytes_of(const std::string& key) {
  return assets::resolve(bundled_table(), key)->bytes;
}

TEST(SaveApplicationFile, SavesTheFileUnderAFreeNameAndNeverReplacesOne) {
  testing::TempFolder folder;
  testing::write_text(folder / "Kivora-Setup.msi", "the user's own file");
  const struct {
    std::string path;
    std::string name;  // as saved
    std::string key;   // whose bytes
  } cases[] = {
      {"/Kivora-Setup.msi", "Kivora-Setup (2).msi", "/Kivora-Setup.msi"},
      {"/Kivora-Setup.msi", "Kivora-Setup (3).msi", "/Kivora-Setup.msi"},
      {"/notes%20de%20version.txt", "notes de version.txt", "/notes de version.txt"},
      {"/assets/logo.png", "logo.png", "/assets/logo.png"},
  };
  for (const auto& c : cases) {
    const Result<std::filesystem::path> saved =
        save_application_file(bundled_table(), c.path, folder.path());
    ASSERT_TRUE(saved) << c.path << ": " << saved.error();
    EXPECT_EQ(*saved, folder / path_from_text(c.name)) << c.path;
    EXPECT_EQ(testing::read_text(*saved), bytes_of(c.key)) << c.path;
  }
  EXPECT_EQ(testing::read_text(folder / "Kivora-Setup.msi"), "the user's own file");
}

TEST(SaveApplicationFile, APathWithoutItsOwnFileSavesNothing) {
  testing::TempFolder folder;
  // "/aide" would be served as aide.html and "/missing.msi" as the page: neither is a file.
  for (const std::string path : {"/missing.msi", "/aide", "/guide/"}) {
    const Result<std::filesystem::path> saved =
        save_application_file(bundled_table(), path, folder.path());
    ASSERT_FALSE(saved) << path;
    EXPECT_EQ(saved.error(), platform::system_error_text(ERROR_FILE_NOT_FOUND)) << path;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  const Result<std::filesystem::path> nowhere =
      save_application_file(bundled_table(), "/Kivora-Setup.msi", folder / "missing");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), platform::system_error_text(ERROR_PATH_NOT_FOUND));
}

TEST(DownloadFolder, IsTheUsersDownloadsFolder) {
  const Result<std::filesystem::path> folder = download_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->filename(), "Downloads");
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
}

}  // namespace
}  // namespace kivora::shell::webview2
