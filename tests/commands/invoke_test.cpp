// kivora-invoke end to end: the real binary, the real per-user data directory rule.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "games/registry.h"
#include "games/registry_format.h"
#include "platform/file_lock.h"
#include "platform/sha256.h"
#include "support/build_server.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

extern char** environ;

namespace kivora::commands {
namespace {

using testing::read_text;
using testing::write_text;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// kivora-invoke started with `arguments`, in this process's environment changed by `overrides`
// (an empty value removes the variable); its outputs go to files until it is waited for.
class Invocation {
 public:
  Invocation(const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      if (!overrides.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (const auto& [name, value] : overrides) {
      if (!value.empty()) environment.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> words = {KIVORA_INVOKE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (outputs_ / "out").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (outputs_ / "err").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    if (posix_spawn(&child_, KIVORA_INVOKE, &actions, nullptr, argv.data(), envp.data()) != 0) {
      child_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  Outcome wait() {
    if (child_ < 0) return {-1, "", "cannot start kivora-invoke"};
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(outputs_ / "out"),
            read_text(outputs_ / "err")};
  }

  void kill_now() {
    ::kill(child_, SIGKILL);
    wait();
  }

 private:
  testing::TempFolder outputs_;
  pid_t child_ = -1;
};

Outcome invoke(const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& overrides) {
  return Invocation(arguments, overrides).wait();
}

class InvokeTest : public ::testing::Test {
 protected:
  std::string install_arguments(const std::string& url, const std::string& slug) const {
    return nlohmann::json{{"signedUrl", url}, {"slug", slug},   {"title", slug},
                          {"version", "1"},   {"gameId", slug}, {"coverUrl", ""}}
        .dump();
  }
  std::vector<games::InstalledGame> registered() const {
    auto games = games::parse_registry(read_text(registry));
    return games ? *games : std::vector<games::InstalledGame>{};
  }

  testing::TempFolder home;
  std::map<std::string, std::string> user = {{"HOME", home.path().string()},
                                             {"XDG_DATA_HOME", (home / "xdg-data").string()},
                                             {"XDG_CONFIG_HOME", ""}};
  std::filesystem::path registry = home / "xdg-data/fr.tessaly.kivora/installed-games.json";
};

TEST_F(InvokeTest, PrintsWhatThePageWouldReceive) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  } cases[] = {
      {{"list_installed_games"}, 0, "[]\n"},
      {{"launch_game", R"({"slug":"star-miner"})"}, 1, "\"Jeu non installé\"\n"},
      {{"launch_game", "{}"},
       1,
       "\"invalid args `slug` for command `launch_game`: command launch_game missing required key "
       "slug\"\n"},
      {{"launch_game"},
       1,
       "\"invalid args `slug` for command `launch_game`: command launch_game missing required key "
       "slug\"\n"},
      {{"Launch_game", "{}"}, 1, "\"command Launch_game not found\"\n"},
      {{"install_game",
        R"({"signedUrl":"https://evil.example/storage/v1/object/sign/b/x.zip","slug":"x","title":"X",)"
        R"("version":"1","gameId":"g","coverUrl":""})"},
       1,
       "\"Lien de téléchargement non reconnu.\"\n"},
      {{"uninstall_game", R"({"slug":"star-miner"})"}, 0, "null\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = invoke(c.arguments, user);
    EXPECT_EQ(run.status, c.status) << c.arguments[0] << run.err;
    EXPECT_EQ(run.out, c.out) << c.arguments[0];
  }
  EXPECT_EQ(read_text(registry), "[]") << "uninstalling wrote the registry in the data directory";
}

TEST_F(InvokeTest, ListsTheRegistryOfTheDataDirectory) {
  const games::InstalledGame game{"g",          "a", "Jeu \"\xC3\xA9t\xC3\xA9\"", "1", "/d/a",
                                  "/d/a/G.exe", ""};
  write_text(registry, games::format_registry({game}));
  const Outcome run = invoke({"list_installed_games"}, user);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            R"([{"game_id":"g","slug":"a","title":"Jeu \")"
            "\xC3\xA9t\xC3\xA9"
            R"(\"","version":"1","install_dir":"/d/a","executable":"/d/a/G.exe","cover_url":""}])"
            "\n");

  write_text(registry, "[{]");
  const Outcome invalid = invoke({"list_installed_games"}, user);
  EXPECT_EQ(invalid.status, 1);
  EXPECT_TRUE(invalid.out.starts_with("\"parse error at line 1, column 3")) << invalid.out;
}

TEST_F(InvokeTest, WithoutXdgDataHomeUsesTheDefaultUnderHome) {
  user["XDG_DATA_HOME"] = "";
  const Outcome run = invoke({"uninstall_game", R"({"slug":"x"})"}, user);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(home / ".local/share/fr.tessaly.kivora/installed-games.json"), "[]");
}

TEST_F(InvokeTest, UsageErrorsAndHelp) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{},
                                             {
                                                 "launch_game",
                                                 "{",
                                             },
                                             {"launch_game", "{}", "extra"}}) {
    const Outcome run = invoke(arguments, user);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
  }
  const Outcome help = invoke({"--help"}, user);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: kivora-invoke COMMAND [JSON-ARGS]")) << help.out;
  EXPECT_FALSE(std::filesystem::exists(home / "xdg-data")) << "usage errors touch nothing";
}

// Installations through kivora-invoke, from a server on the configured backend origin's port.
class InvokeInstallTest : public InvokeTest {
 protected:
  static int backend_port() {
    const std::string origin = KIVORA_BACKEND_ORIGIN;
    return std::stoi(origin.substr(origin.rfind(':') + 1));
  }
  testing::BuildServer server{backend_port()};
};

TEST_F(InvokeInstallTest, PrintsProgressEventsOnStandardErrorWhenAsked) {
  const std::string archive =
      testing::make_zip({{"Game.exe", "x"}, {"readme.txt", "r"}}, home / "s.zip");
  const std::string url = server.serve("g.zip", {.body = archive});
  const std::string arguments = install_arguments(url, "jeu");
  const Outcome quiet = invoke({"install_game", arguments}, user);
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_EQ(quiet.err, "");

  const Outcome run = invoke({"install_game", arguments, "--progress"}, user);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.out.starts_with(R"({"game_id":"jeu","slug":"jeu")")) << run.out;
  std::vector<nlohmann::json> events;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
  ASSERT_GE(events.size(), 3U) << run.err;
  const std::string size = std::to_string(archive.size());
  EXPECT_EQ(events.front().dump(),
            R"({"detail":{"done":0,"percent":0,"phase":"download","slug":"jeu","total":)" + size +
                R"(},"name":"install-progress"})");
  EXPECT_EQ(events.back().dump(),
            R"({"detail":{"done":2,"percent":100,"phase":"unpack","slug":"jeu","total":2},)"
            R"("name":"install-progress"})");
}

// Two processes (the window and kivora-invoke, say) that record games at the same moment as a
// third one keep each other's entries: each waits for the registry lock, held here by the test
// while it records a game of its own.
TEST_F(InvokeInstallTest, ProcessesInstallingAtOnceKeepEveryEntry) {
  const std::string archive = testing::make_zip({{"Game.exe", "x"}}, home / "s.zip");
  const std::filesystem::path data = home / "xdg-data/fr.tessaly.kivora";
  std::filesystem::create_directories(data);
  std::optional<platform::FileLock> lock;
  {
    Result<platform::FileLock> taken = platform::FileLock::acquire(data / "installed-games.lock");
    ASSERT_TRUE(taken);
    lock.emplace(std::move(*taken));
  }
  Invocation first({"install_game", install_arguments(server.serve("a", {.body = archive}), "a")},
                   user);
  Invocation second({"install_game", install_arguments(server.serve("b", {.body = archive}), "b")},
                    user);
  // Both games are unpacked and have their launchers: both processes are at their registry step.
  while (!std::filesystem::exists(home / "Desktop/a.desktop") ||
         !std::filesystem::exists(home / "Desktop/b.desktop")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const games::InstalledGame third{"c", "c", "C", "1", "/elsewhere/c", "/elsewhere/c/C.exe", ""};
  write_text(registry, games::format_registry({third}));
  lock.reset();

  EXPECT_EQ(first.wait().status, 0);
  EXPECT_EQ(second.wait().status, 0);
  std::vector<std::string> slugs;
  for (const auto& game : registered()) slugs.push_back(game.slug);
  ASSERT_EQ(slugs.size(), 3U) << read_text(registry);
  EXPECT_EQ(slugs[0], "c");
  std::sort(slugs.begin() + 1, slugs.end());
  EXPECT_EQ(slugs, (std::vector<std::string>{"c", "a", "b"}));
}

// A process killed in the middle of a download leaves the bytes it received; the next
// installation of the game asks only for the rest.
TEST_F(InvokeInstallTest, AKilledInstallIsResumedByTheNextOne) {
  std::string content(600'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 % 251);
  const std::string archive = testing::make_raw_zip({{"Game.exe", "x"}, {"data.bin", content}});
  const std::uint64_t half = archive.size() / 2;
  const std::string url =
      server.serve("k.zip", {.body = archive, .etag = "\"k1\"", .stall_after = half});
  const std::filesystem::path kept =
      home / "xdg-data/fr.tessaly.kivora/games/.install/k/download/archive.zip";

  Invocation killed({"install_game", install_arguments(url, "k")}, user);
  for (std::error_code missing; std::filesystem::file_size(kept, missing) < half || missing;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  killed.kill_now();
  server.update("k.zip", [](testing::Build& build) { build.stall_after.reset(); });

  platform::Sha256 hash;
  hash.update(archive);
  nlohmann::json arguments = nlohmann::json::parse(install_arguments(server.address("k.zip"), "k"));
  arguments["sha256"] = hash.hex_digest();
  const Outcome resumed = invoke({"install_game", arguments.dump()}, user);
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(server.requests().back().range, "bytes=" + std::to_string(half) + "-");
  EXPECT_EQ(read_text(home / "xdg-data/fr.tessaly.kivora/games/k/data.bin"), content);
  EXPECT_FALSE(std::filesystem::exists(home / "xdg-data/fr.tessaly.kivora/games/.install/k"));
}

}  // namespace
}  // namespace kivora::commands
