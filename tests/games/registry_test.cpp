// The registry through real files.

#include "games/registry.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "games/registry_format.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kivora::games {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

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
  Environment environment = Environment::with_folders(data, root / "Desktop", "http://127.0.0.1:1");
};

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
  ASSERT_TRUE(write_installed_games(environment, {game("a"), windows_paths}));
  EXPECT_EQ(read_text(file), format_registry({game("a"), windows_paths}));
  EXPECT_NE(read_text(file).find(R"("C:\\Users\\Lea\\AppData)"), std::string::npos);
  EXPECT_NE(read_text(file).back(), '\n');

  const auto games = read_installed_games(environment);
  ASSERT_TRUE(games) << games.error();
  EXPECT_EQ(*games, (std::vector<InstalledGame>{game("a"), windows_paths}));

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
  std::filesystem::create_directory(file);
  const auto folder = read_installed_games(environment);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(RegistryTest, ReportsADataDirectoryThatCannotBeMade) {
  write_text(root / "data", "a file where a folder should be");
  const auto games = read_installed_games(environment);
  ASSERT_FALSE(games);
  EXPECT_EQ(games.error(), "Not a directory (os error 20)");

  Environment unknown = environment;
  unknown.data_directory = []() -> Result<std::filesystem::path> {
    return fail("Dossier introuvable.");
  };
  const auto unresolved = read_installed_games(unknown);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "Dossier introuvable.");
}

// A writer killed at any moment of a write leaves either the old registry or the new one whole.
TEST_F(RegistryTest, AWriterKilledMidWriteLeavesTheOldFileIntact) {
  const std::vector<InstalledGame> old_games = {game("old")};
  ASSERT_TRUE(write_installed_games(environment, old_games));
  std::vector<InstalledGame> new_games;
  for (int i = 0; i < 60'000; ++i)
    new_games.push_back(game("g" + std::to_string(i), std::string(600, 't')));

  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) _exit(write_installed_games(environment, new_games) ? 0 : 1);

  // Kill the writer as soon as the data folder shows it writing: a file grows or appears.
  const auto snapshot = [&] {
    std::map<std::string, std::uintmax_t> sizes;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(data, ignored)) {
      sizes[entry.path().filename().string()] = entry.file_size(ignored);
    }
    return sizes;
  };
  const auto before = snapshot();
  bool seen_mid_write = false;
  for (int i = 0; i < 200'000 && !seen_mid_write; ++i) {
    seen_mid_write = snapshot() != before;
    if (!seen_mid_write) usleep(50);
  }
  kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(seen_mid_write);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it could be killed";

  const auto games = read_installed_games(environment);
  ASSERT_TRUE(games) << games.error();
  EXPECT_EQ(*games, old_games);
}

TEST(RegistryRules, LookupReplacementAndRemovalUseTheSafeSlug) {
  std::vector<InstalledGame> games = {game("starminer"), game("other"), game("starminer", "dup")};
  ASSERT_NE(find_installed_game(games, "star.miner"), nullptr);
  EXPECT_EQ(find_installed_game(games, "star.miner"), &games[0]) << "the first entry wins";
  EXPECT_EQ(find_installed_game(games, "StarMiner"), nullptr) << "letter case counts";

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
