// Installing on Windows. The Windows build has no HTTP client yet: every address is refused
// before anything is touched, also one the loopback server would answer.

#include "games/install.h"

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace kivora::games {
namespace {

TEST(WindowsInstall, RefusesEveryAddressBeforeTouchingAnything) {
  testing::TempFolder root;
  testing::HttpServer server;
  server.add("/storage/v1/object/sign/game-builds/g.zip",
             {.body = testing::make_zip({{"Game.exe", "x"}}, root / "s.zip")});
  const Environment environment =
      Environment::with_folders(root / "data", root / "Desktop", server.origin());
  for (const std::string& url :
       {server.url("/storage/v1/object/sign/game-builds/g.zip?token=t"),
        std::string("http://evil.example/storage/v1/object/sign/game-builds/g.zip"),
        std::string()}) {
    const Result<InstalledGame> installed =
        install_game(environment, {url, "star-miner", "Star Miner", "1", "g-1", ""});
    ASSERT_FALSE(installed) << url;
    EXPECT_EQ(installed.error(), "Lien de téléchargement non reconnu.") << url;
  }
  EXPECT_FALSE(std::filesystem::exists(root / "data"));
  EXPECT_EQ(server.requests(), 0);
}

}  // namespace
}  // namespace kivora::games
