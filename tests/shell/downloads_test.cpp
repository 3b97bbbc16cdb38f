// The application's own files that the page downloads, saved from the asset table, and what the
// user is told.

#include "shell/downloads.h"

#include <gtest/gtest.h>

#include "assets/resolve.h"
#include "assets/table.h"
#include "platform/text.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "system_expectations.h"

namespace kivora::shell {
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
    EXPECT_EQ(saved.error(), testing::missing_file_text) << path;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  const Result<std::filesystem::path> nowhere =
      save_application_file(bundled_table(), "/Kivora-Setup.msi", folder / "missing");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), testing::missing_folder_text);
}

// The saving itself is the window's test's (tests/e2e), which has a download folder of its own.
TEST(DownloadApplicationFile, SaysWhyAPathWithoutItsOwnFileIsNotSaved) {
  const ApplicationDownload missing = download_application_file(bundled_table(), "/aide");
  EXPECT_FALSE(missing.file);
  EXPECT_EQ(missing.notice.title, "Téléchargement impossible");
  EXPECT_EQ(missing.notice.text, "ce fichier n’existe pas dans l’application.");
}

}  // namespace
}  // namespace kivora::shell
