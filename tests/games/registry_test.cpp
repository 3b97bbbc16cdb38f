// The registry through real files, with the system's texts for what fails.

#include "games/registry.h"

#include <gtest/gtest.h>

#include "games/registry_format.h"
#include "platform_expectations.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::games {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// The id and paths follow the slug: "a" gives id "id-a", install_dir "/data/games/a" and
// executable "/data/games/a/G.exe", with an empty cover.
InstalledGame game(const std::string& slug, const std::string& title = "A game") {
  return {"id-" + slug,
          slug,
          title,
          "1.0",
          "/data/games/" + slug,
          "/data/games/" + slug + "/G.exe",
          ""};
}

class RegistryTest : public ::testing::Test {
 protected:
  TempFolder root;
  std::filesystem::path data = root / "data/fr.tessaly.kivora";
  std::filesystem::path file = data / "installed-games.json";
  // Members initialise in declaration order, so root must come before data and file, which are
  // built from it.
  Environment environment = Environment::with_folders(data, root / "Desktop", "http://127.0.0.1:1");
};

// Reading with no file gives an empty list and creates the data directory, but not the file
// itself.
TEST_F(RegistryTest, NoFileMeansNoGameAndWritesNothing) {
  const auto games = read_installed_games(environment);
  ASSERT_TRUE(games) << games.error();
  EXPECT_TRUE(games->empty());
  EXPECT_TRUE(std::filesystem::is_directory(data)) << "the data directory is created";
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RegistryTest, WritesTheExactTextAndReadsItBack) {
  InstalledGame windows_paths = game("w");
  windows_paths.install_dir = "C:\\Users\\Lea\\AppData\\Roaming\\fr.tessaly.kivora\\games\\w";
  const InstalledGame accented{"g",
                               "star",
                               "\xC3\x89toile",
                               "1",
                               "C:\\Users\\L\xC3\xA9"
                               "a\\AppData\\Roaming\\fr.tessaly.kivora\\games\\star",
                               "C:\\Users\\L\xC3\xA9"
                               "a\\AppData\\Roaming\\fr.tessaly.kivora\\games\\star\\G.exe",
                               ""};
  // Backslash paths and accented text are stored as given. The file must hold exactly the
  // format_registry text: backslashes doubled by JSON escaping, line feeds only, no final newline.
  ASSERT_TRUE(write_installed_games(environment, {game("a"), windows_paths, accented}));
  const std::string text = read_text(file);
  EXPECT_EQ(text, format_registry({game("a"), windows_paths, accented}));
  EXPECT_NE(text.find(R"("C:\\Users\\Lea\\AppData)"), std::string::npos);
  // The literal is split so that the \xA9 escape ends there; otherwise the following 'a' would be
  // read as another hex digit of it.
  EXPECT_NE(text.find("\"C:\\\\Users\\\\L\xC3\xA9"
                      "a\\\\AppData"),
            std::string::npos);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos) << "line feeds only";

  const auto games = read_installed_games(environment);
  ASSERT_TRUE(games) << games.error();
  EXPECT_EQ(*games, (std::vector<InstalledGame>{game("a"), windows_paths, accented}));

  // Writing an empty list rewrites the file as "[]" rather than removing it.
  ASSERT_TRUE(write_installed_games(environment, {}));
  EXPECT_EQ(read_text(file), "[]");
}

TEST_F(RegistryTest, AnInvalidFileIsReportedAndLeftAsItIs) {
  write_text(file, "[{\"slug\": 1}]");
  const auto games = read_installed_games(environment);
  ASSERT_FALSE(games);
  EXPECT_EQ(games.error(),
            "invalid registry at line 1, column 11: `slug` must be a string, not a number");
  EXPECT_EQ(read_text(file), "[{\"slug\": 1}]");

  std::filesystem::remove(file);
  // A folder in place of the file makes reading fail with the system's own text for reading a
  // folder.
  std::filesystem::create_directory(file);
  const auto folder = read_installed_games(environment);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), testing::folder_read_as_file_text);
}

TEST_F(RegistryTest, ReportsADataDirectoryThatCannotBeMade) {
  // A plain file where the data directory's parent should be stops the directory from being made.
  // The wording varies by system, hence the predicate.
  write_text(root / "data", "a file where a folder should be");
  const auto games = read_installed_games(environment);
  ASSERT_FALSE(games);
  EXPECT_TRUE(testing::file_in_the_way(games.error())) << games.error();

  Environment unknown = environment;
  // When the data directory cannot be resolved, its failure text reaches the caller unchanged.
  unknown.data_directory = []() -> Result<std::filesystem::path> {
    return fail("Dossier introuvable.");
  };
  const auto unresolved = read_installed_games(unknown);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "Dossier introuvable.");
}

// Lookups compare safe slugs: "star.miner" and "star miner!" both match "starminer" while
// "StarMiner" does not, and of two matching entries the first is returned.
TEST(RegistryRules, LookupReplacementAndRemovalUseTheSafeSlug) {
  std::vector<InstalledGame> games = {game("starminer"), game("other"), game("starminer", "dup")};
  ASSERT_NE(find_installed_game(games, "star.miner"), nullptr);
  EXPECT_EQ(find_installed_game(games, "star.miner"), &games[0]) << "the first entry wins";
  EXPECT_EQ(find_installed_game(games, "StarMiner"), nullptr) << "letter case counts";

  // Every entry with the same slug goes, both starminer entries here. The new game is appended, so
  // "other" moves to the front.
  replace_installed_game(games, game("starminer", "new"));
  ASSERT_EQ(games.size(), 2U);
  EXPECT_EQ(games[0].slug, "other");
  EXPECT_EQ(games[1].title, "new");

  remove_installed_games(games, "star miner!");
  ASSERT_EQ(games.size(), 1U);
  EXPECT_EQ(games[0].slug, "other");
}

}  // namespace
}  // namespace kivora::games
