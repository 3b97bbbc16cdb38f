// kivora-invoke end to end: the real binary, the real per-user data directory rule.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>

#include <gtest/gtest.h>

#include "games/registry_format.h"
#include "support/files.h"
#include "support/temp_folder.h"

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

// Runs kivora-invoke with `arguments`, in this process's environment changed by `overrides` (an
// empty value removes the variable).
Outcome invoke(const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& overrides) {
  testing::TempFolder outputs;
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
  posix_spawn_file_actions_addopen(&actions, 1, (outputs / "out").c_str(), O_WRONLY | O_CREAT,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, (outputs / "err").c_str(), O_WRONLY | O_CREAT,
                                   0600);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, KIVORA_INVOKE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "", "cannot start kivora-invoke"};
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(outputs / "out"),
          read_text(outputs / "err")};
}

class InvokeTest : public ::testing::Test {
 protected:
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

}  // namespace
}  // namespace kivora::commands
