#include "commands/handler.h"

#include <gtest/gtest.h>

#include <thread>

#include "games/registry.h"
#include "platform/text.h"
#include "platform_expectations.h"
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
                                         const std::optional<json>& arguments,
                                         const EventSink& events = {}) {
    return handler.invoke(name, arguments ? &*arguments : nullptr, events);
  }

  json install_arguments(const std::string& path, const std::string& slug) const {
    return {{"signedUrl", server.url("/storage/v1/object/sign/game-builds/" + path + "?token=t")},
            {"slug", slug},
            {"title", "Star Miner"},
            {"version", "2.0"},
            {"gameId", "g"},
            {"coverUrl", ""}};
  }
  void serve_game(const std::string& path) {
    server.add("/storage/v1/object/sign/game-builds/" + path,
               {.body = testing::make_zip({{"Game.exe", path}}, root / "s.zip")});
  }

  testing::TempFolder root;
  testing::HttpServer server;
  games::Environment environment =
      games::Environment::with_folders(root / "data", root / "Desktop", server.origin());
  testing::DesktopShortcuts shortcuts{root / "Desktop"};
  Handler handler{environment};
};

TEST_F(HandlerTest, KnowsExactlyItsCommandNames) {
  for (const char* name : {"List_installed_games", "list_installed_games ", "install", "",
                           "INSTALL_GAME", "cancel", "Cancel_install"}) {
    EXPECT_FALSE(call(name, json::object())) << name;
  }
  for (const char* name : {"list_installed_games", "install_game", "launch_game", "uninstall_game",
                           "cancel_install"}) {
    EXPECT_EQ(Handler::answers_at_once(name), std::string_view(name) == "cancel_install") << name;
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
      // The optional hash may be absent or null, but nothing but a string when given.
      {"install_game", with("sha256", 5),
       "invalid args `sha256` for command `install_game`: type must be string, but is number"},
      {"cancel_install", json::object(),
       "invalid args `slug` for command `cancel_install`: command cancel_install missing required "
       "key slug"},
      {"cancel_install", json{{"slug", false}},
       "invalid args `slug` for command `cancel_install`: type must be string, but is boolean"},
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
      {"sha256", nullptr},
      {"unused", 1}};
  const auto installed = call("install_game", arguments);
  ASSERT_TRUE(installed);
  ASSERT_TRUE(*installed) << installed->error();
  const std::filesystem::path folder =
      std::filesystem::absolute(root / "data" / "games" / "star-miner");
  const std::string game =
      R"({"game_id":"","slug":"star-miner","title":"Star Miner","version":"2.0",)"
      R"("install_dir":)" +
      json(platform::path_text(folder)).dump() + R"(,"executable":)" +
      json(platform::path_text(folder / "Game.exe")).dump() + R"(,"cover_url":""})";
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

TEST_F(HandlerTest, InstallGameSendsProgressEventsForThePage) {
  serve_game("p.zip");
  std::vector<std::string> events;
  const auto installed = call("install_game", install_arguments("p.zip", "Star Miner!"),
                              [&](std::string_view name, const JsonResult& detail) {
                                events.push_back(std::string(name) + " " + detail.dump());
                              });
  ASSERT_TRUE(installed && *installed) << installed->error();
  const std::string size =
      std::to_string(testing::make_zip({{"Game.exe", "p.zip"}}, root / "s.zip").size());
  ASSERT_GE(events.size(), 3U);
  // The slug as the page gave it, so that the page finds its buttons.
  EXPECT_EQ(events.front(),
            R"(install-progress {"slug":"Star Miner!","phase":"download","done":0,"total":)" +
                size + R"(,"percent":0})");
  EXPECT_EQ(
      events[events.size() - 2],
      R"(install-progress {"slug":"Star Miner!","phase":"unpack","done":0,"total":1,"percent":0})");
  EXPECT_EQ(
      events.back(),
      R"(install-progress {"slug":"Star Miner!","phase":"unpack","done":1,"total":1,"percent":100})");
}

// cancel_install stops the running installation of the game and those of it that wait in the
// queue; installations queued after it, and those of other games, go ahead.
TEST_F(HandlerTest, CancelStopsTheRunningAndTheWaitingInstallsOfThatGame) {
  server.add("/storage/v1/object/sign/game-builds/mute.zip",
             {.body = "x", .stall_before_head = true});
  serve_game("a.zip");
  serve_game("b.zip");
  const json running = install_arguments("mute.zip", "star-miner");
  const json waiting = install_arguments("a.zip", "star-miner");
  const json other = install_arguments("b.zip", "other");
  handler.queued("install_game", &running);
  handler.queued("install_game", &waiting);
  handler.queued("install_game", &other);
  handler.queued("list_installed_games", nullptr);

  std::optional<Result<JsonResult>> stopped;
  std::thread installing([&] { stopped = *call("install_game", running); });
  while (server.requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto cancelled = call("cancel_install", json{{"slug", "star-miner"}});
  ASSERT_TRUE(cancelled && *cancelled);
  EXPECT_EQ((*cancelled)->dump(), "null");
  installing.join();
  ASSERT_FALSE(*stopped);
  EXPECT_EQ(stopped->error(), "Installation annulée.");

  const auto waited = call("install_game", waiting);
  ASSERT_FALSE(*waited);
  EXPECT_EQ(waited->error(), "Installation annulée.");
  EXPECT_EQ(server.requests(), 1) << "the waiting one fetched nothing";

  const auto other_game = call("install_game", other);
  EXPECT_TRUE(*other_game) << other_game->error();
  handler.queued("install_game", &waiting);
  const auto queued_after = call("install_game", waiting);
  EXPECT_TRUE(*queued_after) << queued_after->error();

  // Cancelling a game that is not being installed changes nothing.
  EXPECT_TRUE(*call("cancel_install", json{{"slug", "star-miner"}}));
  const auto listed = call("list_installed_games", std::nullopt);
  EXPECT_EQ((*listed)->size(), 2U);
}

}  // namespace
}  // namespace kivora::commands
