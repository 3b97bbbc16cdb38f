#include "commands/handler.h"

#include <gtest/gtest.h>

#include "games/registry.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace kivora::commands {
namespace {

using nlohmann::json;

class HandlerTest : public ::testing::Test {
 protected:
  std::optional<Result<JsonResult>> call(std::string_view name,
                                         const std::optional<json>& arguments) {
    return handler.invoke(name, arguments ? &*arguments : nullptr);
  }

  testing::TempFolder root;
  testing::HttpServer server;
  games::Environment environment =
      games::Environment::with_folders(root / "data", root / "Desktop", server.origin());
  Handler handler{environment};
};

TEST_F(HandlerTest, KnowsExactlyTheFourNames) {
  for (const char* name :
       {"List_installed_games", "list_installed_games ", "install", "", "INSTALL_GAME"}) {
    EXPECT_FALSE(call(name, json::object())) << name;
  }
  EXPECT_EQ(unknown_command_error("Launch_game"), "command Launch_game not found");
  EXPECT_TRUE(call("list_installed_games", std::nullopt));
}

TEST_F(HandlerTest, RejectsArgumentsBeforeTheCommandRuns) {
  const json install = {{"signedUrl", server.url("/storage/v1/object/sign/b/x.zip")},
                        {"slug", "s"},
                        {"title", "t"},
                        {"version", "v"},
                        {"gameId", "g"},
                        {"coverUrl", "c"}};
  const auto without = [&](const char* key) {
    json arguments = install;
    arguments.erase(key);
    return arguments;
  };
  const auto with = [&](const char* key, json value) {
    json arguments = install;
    arguments[key] = std::move(value);
    return arguments;
  };
  const struct {
    std::string command;
    std::optional<json> arguments;
    std::string error;
  } cases[] = {
      {"launch_game", json::object(),
       "invalid args `slug` for command `launch_game`: command launch_game missing required key "
       "slug"},
      {"uninstall_game", std::nullopt,
       "invalid args `slug` for command `uninstall_game`: command uninstall_game missing required "
       "key slug"},
      {"launch_game", json::array({"slug"}),
       "invalid args `slug` for command `launch_game`: command launch_game missing required key "
       "slug"},
      {"uninstall_game", json{{"slug", 7}},
       "invalid args `slug` for command `uninstall_game`: type must be string, but is number"},
      {"install_game", with("coverUrl", nullptr),
       "invalid args `coverUrl` for command `install_game`: type must be string, but is null"},
      {"install_game", with("gameId", 42),
       "invalid args `gameId` for command `install_game`: type must be string, but is number"},
      {"install_game", with("title", json::object()),
       "invalid args `title` for command `install_game`: type must be string, but is object"},
      {"install_game", with("version", true),
       "invalid args `version` for command `install_game`: type must be string, but is boolean"},
      // Parameters are read in order: the first bad one is reported.
      {"install_game", json{{"coverUrl", 1}},
       "invalid args `signedUrl` for command `install_game`: command install_game missing required "
       "key signedUrl"},
      {"install_game", without("coverUrl"),
       "invalid args `coverUrl` for command `install_game`: command install_game missing required "
       "key coverUrl"},
  };
  for (const auto& c : cases) {
    const auto result = call(c.command, c.arguments);
    ASSERT_TRUE(result) << c.command;
    ASSERT_FALSE(*result) << c.command;
    EXPECT_EQ(result->error(), c.error);
  }
  EXPECT_EQ(server.requests(), 0) << "nothing was downloaded";

  json two_bad = with("slug", nullptr);
  two_bad["gameId"] = nullptr;
  EXPECT_EQ(call("install_game", two_bad)->error(),
            "invalid args `slug` for command `install_game`: type must be string, but is null");
}

TEST_F(HandlerTest, AnswersJsonWithSnakeCaseFieldsInOrder) {
  server.add("/storage/v1/object/sign/game-builds/g.zip",
             {.body = testing::make_zip({{"Game.exe", "x"}}, root / "s.zip")});
  const json arguments = {
      {"signedUrl", server.url("/storage/v1/object/sign/game-builds/g.zip?token=t")},
      {"slug", "star-miner"},
      {"title", "Star Miner"},
      {"version", "2.0"},
      {"gameId", ""},
      {"coverUrl", ""},
      {"unused", 1}};
  const auto installed = call("install_game", arguments);
  ASSERT_TRUE(installed);
  ASSERT_TRUE(*installed) << installed->error();
  const std::string folder = std::filesystem::absolute(root / "data/games/star-miner").string();
  const std::string game =
      R"({"game_id":"","slug":"star-miner","title":"Star Miner","version":"2.0",)"
      R"("install_dir":")" +
      folder + R"(","executable":")" + folder + R"(/Game.exe","cover_url":""})";
  EXPECT_EQ((*installed)->dump(), game);

  const auto listed = call("list_installed_games", std::nullopt);
  ASSERT_TRUE(listed && *listed);
  EXPECT_EQ((*listed)->dump(), "[" + game + "]");

  const auto uninstalled = call("uninstall_game", json{{"slug", "star-miner"}});
  ASSERT_TRUE(uninstalled && *uninstalled);
  EXPECT_EQ((*uninstalled)->dump(), "null");
  EXPECT_EQ((*call("list_installed_games", json::object()))->dump(), "[]");

  const auto not_installed = call("launch_game", json{{"slug", "star-miner"}});
  ASSERT_TRUE(not_installed);
  ASSERT_FALSE(*not_installed);
  EXPECT_EQ(not_installed->error(), "Jeu non installé");
}

}  // namespace
}  // namespace kivora::commands
