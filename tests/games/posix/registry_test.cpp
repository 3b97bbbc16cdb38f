// The registry on POSIX systems alone: a writer killed in the middle of a write.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "games/registry.h"
#include "support/temp_folder.h"

namespace kivora::games {
namespace {

InstalledGame game(const std::string& slug, const std::string& title = "A game") {
  return {"id-" + slug,
          slug,
          title,
          "1.0",
          "/data/games/" + slug,
          "/data/games/" + slug + "/G.exe",
          ""};
}

class KilledWriterTest : public ::testing::Test {
 protected:
  testing::TempFolder root;
  std::filesystem::path data = root / "data/fr.tessaly.kivora";
  Environment environment = Environment::with_folders(data, root / "Desktop", "http://127.0.0.1:1");
};

// A writer killed at any moment of a write leaves either the old registry or the new one whole.
TEST_F(KilledWriterTest, AWriterKilledMidWriteLeavesTheOldFileIntact) {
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

}  // namespace
}  // namespace kivora::games
