// The registry through real files on Windows: paths with backslashes and the system's texts.

#include "games/registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "games/registry_format.h"
#include "platform/system_error.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::games {
namespace {

// A registry holding one game, with a UTF-8 name and backslash paths, is written and read back.
// The file must equal format_registry's output, hold each backslash doubled by JSON escaping, and
// use line feeds only.
TEST(WindowsRegistry, KeepsWindowsPathsAndReportsTheSystemsTexts) {
  testing::TempFolder root;
  const std::filesystem::path data = root / "AppData/fr.tessaly.kivora";
  const Environment environment = Environment::with_folders(data, root / "Desktop", "");
  const InstalledGame game{"g",
                           "star",
                           "\xC3\x89toile",
                           "1",
                           "C:\\Users\\L\xC3\xA9"
                           "a\\AppData\\Roaming\\fr.tessaly.kivora\\games\\star",
                           "C:\\Users\\L\xC3\xA9"
                           "a\\AppData\\Roaming\\fr.tessaly.kivora\\games\\star\\G.exe",
                           ""};
  ASSERT_TRUE(write_installed_games(environment, {game}));
  const std::string text = testing::read_text(data / "installed-games.json");
  EXPECT_EQ(text, format_registry({game}));
  EXPECT_NE(text.find("\"C:\\\\Users\\\\L\xC3\xA9"
                      "a\\\\AppData"),
            std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos) << "line feeds only";
  EXPECT_EQ(*read_installed_games(environment), std::vector<InstalledGame>{game});

  std::filesystem::remove(data / "installed-games.json");
  // A folder with the registry file's name makes reading it fail with the system's text for
  // ERROR_ACCESS_DENIED.
  std::filesystem::create_directory(data / "installed-games.json");
  const auto folder = read_installed_games(environment);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), platform::system_error_text(ERROR_ACCESS_DENIED));

  // A file where a parent folder of the data folder should be makes reading fail; only the
  // parenthesised end of the text is checked.
  testing::write_text(root / "blocked", "a file where a folder should be");
  const Environment blocked =
      Environment::with_folders(root / "blocked/data", root / "Desktop", "");
  const auto unmade = read_installed_games(blocked);
  ASSERT_FALSE(unmade);
  EXPECT_TRUE(unmade.error().ends_with(")")) << unmade.error();
}

}  // namespace
}  // namespace kivora::games
