// kivora-invoke end to end: the real binary, the real per-user data directory rule.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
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
#include "support/release_manifest.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

// The test process's own environment; each child gets a copy of it with the overridden variables
// replaced or removed, so anything the test inherits also reaches the binary.
extern char** environ;

namespace kivora::commands {
namespace {

using testing::read_text;
using testing::write_text;

// Result of one finished run: the exit status, or -1 when the child could not be started or did
// not exit normally (killed by a signal, for instance), and the whole text it wrote on standard
// output and standard error.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// kivora-invoke started with `arguments`, in this process's environment changed by `overrides`
// (an empty value removes the variable); its outputs go to files until it is waited for.
class Invocation {
 public:
  // Builds the child's environment in two passes. The first drops every inherited variable whose
  // name is a key of `overrides`. The second appends only the overrides with a non-empty value.
  // For example, the fixture's XDG_CONFIG_HOME "" removes that variable from the child altogether.
  // Standard output and standard error go to two files in a private temporary folder, and standard
  // input stays the test's own.
  Invocation(const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      // The name is the text before the first '='. An entry without '=' makes find return npos, so
      // substr takes the whole entry as the name.
      if (!overrides.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
    }
    for (const auto& [name, value] : overrides) {
      if (!value.empty()) environment.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    // The pointers point into the strings of `environment`, which is no longer resized from here
    // on. Appending to it after this loop could move the strings and leave the pointers dangling
    // before posix_spawn reads them.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // KIVORA_INVOKE, the path of the binary, is both argv[0] and the program posix_spawn runs, so
    // the child sees its own path as its name.
    std::vector<std::string> words = {KIVORA_INVOKE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Each Invocation has a fresh temporary folder, so these files are new and O_CREAT without
    // O_TRUNC cannot leave stale text from an earlier run.
    posix_spawn_file_actions_addopen(&actions, 1, (outputs_ / "out").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (outputs_ / "err").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    // posix_spawn reports failure through its return value. Setting child_ to -1 makes wait()
    // answer a failed Outcome instead of waiting on a pid that was never filled in.
    if (posix_spawn(&child_, KIVORA_INVOKE, &actions, nullptr, argv.data(), envp.data()) != 0) {
      child_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  // Blocks until the child exits, and only then reads the two files, whose text is complete once
  // the writer is gone. child_ is reset, so a second call answers the "cannot start" Outcome
  // instead of waiting again.
  Outcome wait() {
    if (child_ < 0) return {-1, "", "cannot start kivora-invoke"};
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    // A run ended by a signal is reported as -1, not as a shell-style 128+n code. A kill_now() run
    // therefore reads as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(outputs_ / "out"),
            read_text(outputs_ / "err")};
  }

  // Ends the child at once with SIGKILL, so it gets no chance to clean up, then reaps it through
  // wait(). This leaves no zombie behind, and the outcome is discarded.
  void kill_now() {
    ::kill(child_, SIGKILL);
    wait();
  }

 private:
  // Owns the out and err files. Because wait() reads them from here, they must outlive the child.
  testing::TempFolder outputs_;
  pid_t child_ = -1;
};

// One-shot helper: spawns the binary and blocks until it exits. It suits the commands that end on
// their own, not --serve.
Outcome invoke(const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& overrides) {
  return Invocation(arguments, overrides).wait();
}

// kivora-invoke --serve with pipes on both ends: requests are written as lines, and each output
// line is read as JSON, with a deadline so that a missing answer fails instead of hanging.
class ServeSession {
 public:
  // Builds the environment the same way Invocation does, then connects a pipe to the child's
  // standard input and another to its standard output. Standard error is left to the test's own.
  explicit ServeSession(const std::map<std::string, std::string>& overrides) {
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
    std::string binary = KIVORA_INVOKE;
    std::string option = "--serve";
    char* argv[] = {binary.data(), option.data(), nullptr};

    int input[2];
    int output[2];
    // Both pipes are O_CLOEXEC so that no spawned program keeps the test's ends open: neither this
    // child nor the Invocations started while the session runs. dup2 in the file actions clears
    // the flag only on descriptors 0 and 1. If creation fails, the descriptors stay -1 and child_
    // stays -1, so send() fails its assertion and next() answers null.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    if (posix_spawn(&child_, KIVORA_INVOKE, &actions, nullptr, argv, envp.data()) != 0) child_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // The test writes requests to to_child_ and reads answers and events from from_child_.
    to_child_ = input[1];
    from_child_ = output[0];
  }
  // The session owns a pid and two descriptors. A copy would kill, reap and close them twice.
  ServeSession(const ServeSession&) = delete;
  ServeSession& operator=(const ServeSession&) = delete;
  // When the session was not ended, for instance because an ASSERT returned early, the child is
  // killed before end() reaps it, so end() cannot hang. from_child_ is closed only here and not in
  // end(), so lines the child wrote before exiting can still be read after end().
  ~ServeSession() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      end();
    }
    if (from_child_ >= 0) ::close(from_child_);
  }

  // The binary reads one request per line, hence the added newline. A short or failed write fails
  // the test at once.
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(to_child_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next output line as JSON, or null after 20 s without one (or at the end of the output).
  nlohmann::json next() {
    // The deadline is taken once per call, so the 20 s bound the whole wait for a line, however
    // many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      // A single read may bring several lines. They are handed out one per call from buffer_
      // before more is read. A line that is not JSON makes parse throw.
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        const std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return nlohmann::json::parse(line);
      }
      // The remaining time in milliseconds, recomputed on each pass. After 19.5 s of waiting, for
      // example, left is 500 and poll waits at most that long.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{from_child_, POLLIN, 0};
      // poll answers 0 on timeout and -1 on error (an interrupting signal included), and both end
      // the wait with null. A closed pipe makes poll report the descriptor, so the read below sees
      // the end.
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        return nullptr;
      }
      char chunk[4096];
      const ssize_t read = ::read(from_child_, chunk, sizeof chunk);
      // 0 means the child closed its output. Bytes left in buffer_ without a closing newline are
      // never returned.
      if (read <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(read));
    }
  }

  // The next line that is not an event; the events met on the way are added to `events`.
  nlohmann::json next_answer(std::vector<nlohmann::json>& events) {
    // Events are objects with an "event" key, and answers carry "id" instead. A null from next()
    // (timeout or end of output) is not an object, so it is returned as well rather than looping.
    for (;;) {
      nlohmann::json line = next();
      if (!line.is_object() || !line.contains("event")) return line;
      events.push_back(std::move(line));
    }
  }

  // Closes standard input, the end of the session, and answers the exit status.
  int end() {
    // Closing the write end is how the binary learns that no more requests come. waitpid then
    // blocks with no deadline until the child exits.
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    // -1 when the child was ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t child_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  // Bytes read but not yet handed out. It may end in a partial line that a later read completes.
  std::string buffer_;
};

// Each test gets a fresh home folder. `user` points HOME and XDG_DATA_HOME into it and removes
// XDG_CONFIG_HOME, so every run of the binary reads and writes only there.
class InvokeTest : public ::testing::Test {
 protected:
  // install_game arguments in which the slug also serves as title and game id, with version "1"
  // and an empty cover. Tests that need more keys (sha256, launchPath, manifest) parse this text,
  // edit it and dump it again.
  std::string install_arguments(const std::string& url, const std::string& slug) const {
    return nlohmann::json{{"signedUrl", url}, {"slug", slug},   {"title", slug},
                          {"version", "1"},   {"gameId", slug}, {"coverUrl", ""}}
        .dump();
  }
  // The registry as the binary wrote it. A file that does not parse yields an empty list, so a
  // corrupt registry and an empty one look the same here.
  std::vector<games::InstalledGame> registered() const {
    auto games = games::parse_registry(read_text(registry));
    return games ? *games : std::vector<games::InstalledGame>{};
  }

  testing::TempFolder home;
  std::map<std::string, std::string> user = {{"HOME", home.path().string()},
                                             {"XDG_DATA_HOME", (home / "xdg-data").string()},
                                             {"XDG_CONFIG_HOME", ""}};
  // Members are initialized in declaration order, so `home` exists before `user` and `registry`
  // take their paths from it. Moving `home` below them would read an unconstructed folder.
  std::filesystem::path registry = home / "xdg-data/fr.tessaly.kivora/installed-games.json";
};

// Each case checks the exit status and the exact standard output. That output is the JSON value or
// the JSON error string, followed by a newline. Command errors exit with 1. A link whose host is
// not the configured backend is refused before any download, and uninstalling a game that is not
// installed still succeeds with null.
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
    // The status message carries standard error, which is where the binary's own diagnostics would
    // show up.
    EXPECT_EQ(run.status, c.status) << c.arguments[0] << run.err;
    EXPECT_EQ(run.out, c.out) << c.arguments[0];
  }
  // The check reads the file the cases left behind, and expects an empty JSON array in the
  // per-user data directory.
  EXPECT_EQ(read_text(registry), "[]") << "uninstalling wrote the registry in the data directory";
}

TEST_F(InvokeTest, ListsTheRegistryOfTheDataDirectory) {
  const games::InstalledGame game{"g",          "a", "Jeu \"\xC3\xA9t\xC3\xA9\"", "1", "/d/a",
                                  "/d/a/G.exe", ""};
  // The expected line shows how the fields of InstalledGame map to keys, in order: game_id, slug,
  // title, version, install_dir, executable, cover_url.
  write_text(registry, games::format_registry({game}));
  const Outcome run = invoke({"list_installed_games"}, user);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            R"([{"game_id":"g","slug":"a","title":"Jeu \")"
            "\xC3\xA9t\xC3\xA9"
            R"(\"","version":"1","install_dir":"/d/a","executable":"/d/a/G.exe","cover_url":""}])"
            "\n");

  // A registry that is not valid JSON makes listing fail with status 1. The parser's message,
  // which points at column 3, is printed as a JSON string on standard output.
  write_text(registry, "[{]");
  const Outcome invalid = invoke({"list_installed_games"}, user);
  EXPECT_EQ(invalid.status, 1);
  EXPECT_TRUE(invalid.out.starts_with("\"parse error at line 1, column 3")) << invalid.out;
}

// The empty value removes XDG_DATA_HOME from the child, which then falls back to
// HOME/.local/share, the XDG base directory default, for its data directory.
TEST_F(InvokeTest, WithoutXdgDataHomeUsesTheDefaultUnderHome) {
  user["XDG_DATA_HOME"] = "";
  const Outcome run = invoke({"uninstall_game", R"({"slug":"x"})"}, user);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(home / ".local/share/fr.tessaly.kivora/installed-games.json"), "[]");
}

// Usage errors are a missing command, arguments that are not JSON and an extra word. They exit
// with 2, leave standard output empty and explain on standard error. --help prints the usage on
// standard output with status 0.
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
  // Checked last, after every run above: none of them created the data directory.
  EXPECT_FALSE(std::filesystem::exists(home / "xdg-data")) << "usage errors touch nothing";
}

// Each answer echoes the request's id, whether number, string or null when the line could not be
// read. Both sides are compared after parsing and dumping again. nlohmann::json keeps object keys
// sorted, so the key order written in the expected text does not matter.
TEST_F(InvokeTest, ServeAnswersEachRequestByItsIdAndRefusesWhatIsNotARequest) {
  ServeSession session(user);
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {R"({"id":1,"command":"list_installed_games"})", R"({"id":1,"ok":true,"value":[]})"},
      {R"({"id":"b","command":"list_installed_games","arguments":null})",
       R"({"id":"b","ok":true,"value":[]})"},
      {R"({"id":2,"command":"Launch_game","arguments":{}})",
       R"({"error":"command Launch_game not found","id":2,"ok":false})"},
      {R"({"id":3,"command":"launch_game","arguments":{}})",
       R"({"error":"invalid args `slug` for command `launch_game`: command launch_game missing )"
       R"(required key slug","id":3,"ok":false})"},
      {R"({"id":4,"command":"launch_game","arguments":{"slug":7}})",
       R"({"error":"invalid args `slug` for command `launch_game`: type must be string, but is )"
       R"(number","id":4,"ok":false})"},
      {R"({"id":5,"command":"cancel_install","arguments":{"slug":"absent"}})",
       R"({"id":5,"ok":true,"value":null})"},
      {"not json",
       R"({"error":"kivora-invoke: each line must be a JSON object {\"id\", \"command\", )"
       R"(\"arguments\"}","id":null,"ok":false})"},
      {R"({"id":6,"command":null})",
       R"({"error":"kivora-invoke: each line must be a JSON object {\"id\", \"command\", )"
       R"(\"arguments\"}","id":6,"ok":false})"},
  };
  // Each request is written and its answer read before the next one is sent. An answer that never
  // comes fails after the 20 s of next() instead of blocking the test.
  for (const auto& c : cases) {
    session.send(c.request);
    EXPECT_EQ(session.next().dump(), nlohmann::json::parse(c.answer).dump()) << c.request;
  }
  // Requests still waiting when the input ends are answered before the session ends.
  session.send(R"({"id":8,"command":"list_installed_games"})");
  session.send(R"({"id":9,"command":"uninstall_game","arguments":{"slug":"x"}})");
  // end() closes standard input while requests 8 and 9 may still be pending. Status 0 with both
  // answers still readable from the pipe shows they were answered before the exit.
  EXPECT_EQ(session.end(), 0);
  EXPECT_EQ(session.next().dump(), R"({"id":8,"ok":true,"value":[]})");
  EXPECT_EQ(session.next().dump(), R"({"id":9,"ok":true,"value":null})");
}

// --serve takes no command word. Any extra word is a usage error with status 2 and nothing on
// standard output.
TEST_F(InvokeTest, ServeRefusesOtherWords) {
  const Outcome run = invoke({"--serve", "list_installed_games"}, user);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
}

// Installations through kivora-invoke, from a server on the configured backend origin's port.
// Launched games are watched after launch_game has answered: each end comes as an event of the
// session, with the explanation of a start that failed; play time grows; another process sees the
// game that runs, and may not uninstall it meanwhile.
TEST_F(InvokeTest, ServeTellsTheEndOfEachLaunchedGameAndKeepsItsPlayTime) {
  // Three shell scripts stand in for games and are run as their Game.exe. "quits" exits with 3 and
  // "crashes" sends itself SIGSEGV. "plays" loops while a .hold file beside it exists, then sleeps
  // 1 s so that its recorded play time is at least one second.
  const std::filesystem::path games = home / "xdg-data/fr.tessaly.kivora/games";
  const struct {
    std::string key;
    std::string script;
  } programs[] = {
      {"quits", "exit 3\n"},
      {"crashes", "kill -SEGV $$\n"},
      {"plays", "while [ -e \"$0.hold\" ]; do sleep 0.05; done\nsleep 1\n"},
  };
  std::vector<games::InstalledGame> entries;
  for (const auto& program : programs) {
    const std::filesystem::path executable = games / program.key / "Game.exe";
    write_text(executable, "#!/bin/sh\n" + program.script);
    // owner_all replaces the file's permissions and makes the script executable by the owner, so
    // the binary can start it directly through its #! line.
    std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
    entries.push_back({program.key, program.key, program.key, "1",
                       (games / program.key).string(), executable.string(), ""});
  }
  // The hold file exists before the launch, so "plays" keeps running until the test removes it
  // further down.
  write_text(games / "plays/Game.exe.hold", "");
  write_text(registry, games::format_registry(entries));

  ServeSession session(user);
  std::vector<nlohmann::json> events;
  // launch_game answers null as soon as the game has started. The ends of "quits" and "crashes"
  // may arrive as events before later answers, so next_answer collects them on the way.
  for (const auto& program : programs) {
    session.send(R"({"id":")" + program.key + R"(","command":"launch_game","arguments":{"slug":")" +
                 program.key + R"("}})");
    EXPECT_EQ(session.next_answer(events).dump(),
              R"({"id":")" + program.key + R"(","ok":true,"value":null})");
  }
  // Waits for exactly the two early ends, since "plays" is still held. A null from next() after 20
  // s means an end was never told, and the test stops there.
  while (events.size() < 2) {
    nlohmann::json line = session.next();
    ASSERT_TRUE(line.is_object()) << "an end was not told";
    events.push_back(std::move(line));
  }
  std::map<std::string, nlohmann::json> ended;
  for (const nlohmann::json& event : events) {
    EXPECT_EQ(event["event"], "game-exited") << event;
    // Indexed by slug because the two ends may come in either order.
    ended[event["detail"]["slug"]] = event["detail"];
  }
  EXPECT_EQ(ended["quits"]["code"], 3);
  EXPECT_EQ(ended["quits"]["explanation"], "Le jeu s’est arrêté au démarrage (code 3).");
  // A game killed by a signal is reported as 128 plus the signal number, the shell's convention.
  // For SIGSEGV, which is 11 on Linux, that gives 139.
  EXPECT_EQ(ended["crashes"]["code"], 128 + SIGSEGV);
  ASSERT_TRUE(ended["crashes"]["explanation"].is_string()) << ended["crashes"];
  EXPECT_NE(ended["crashes"]["explanation"], ended["quits"]["explanation"]);

  // Another process sees the game that runs, and may not uninstall it.
  const Outcome activity = invoke({"game_activity"}, user);
  ASSERT_EQ(activity.status, 0) << activity.out;
  const nlohmann::json listed = nlohmann::json::parse(activity.out);
  ASSERT_EQ(listed.size(), 3U) << activity.out;
  EXPECT_EQ(listed[0]["slug"], "quits");
  EXPECT_EQ(listed[0]["running"], false);
  EXPECT_TRUE(listed[0]["last_played_at"].is_string()) << activity.out;
  EXPECT_EQ(listed[2]["slug"], "plays");
  EXPECT_EQ(listed[2]["running"], true);
  // "plays" has never ended, so it has no last-played time yet.
  EXPECT_EQ(listed[2]["last_played_at"], nullptr);
  // Uninstalling is refused with status 1 while the game runs, and its executable stays in place.
  const Outcome refused = invoke({"uninstall_game", R"({"slug":"plays"})"}, user);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "\"Fermez le jeu avant de le désinstaller.\"\n");
  EXPECT_TRUE(std::filesystem::exists(games / "plays/Game.exe"));

  // Removing the hold file ends the loop. After its 1 s sleep the script exits with 0, so the
  // event has code 0, no explanation and at least one second.
  std::filesystem::remove(games / "plays/Game.exe.hold");
  const nlohmann::json played = session.next();
  ASSERT_TRUE(played.is_object()) << "the end of the game that ran was not told";
  EXPECT_EQ(played["detail"]["slug"], "plays");
  EXPECT_EQ(played["detail"]["code"], 0);
  EXPECT_EQ(played["detail"]["explanation"], nullptr);
  EXPECT_GE(played["detail"]["seconds"], 1);
  // The session's own game_activity now shows "plays" stopped. Its seconds_played must equal the
  // seconds of the end event, so the time was recorded.
  session.send(R"({"id":"activity","command":"game_activity"})");
  const nlohmann::json after = session.next_answer(events);
  EXPECT_EQ(after["value"][2]["running"], false) << after;
  EXPECT_EQ(after["value"][2]["seconds_played"], played["detail"]["seconds"]) << after;
  EXPECT_TRUE(after["value"][2]["last_played_at"].is_string()) << after;
  EXPECT_EQ(session.end(), 0);
  // Once the game has ended and the session is closed, the same uninstall that was refused
  // succeeds.
  EXPECT_EQ(invoke({"uninstall_game", R"({"slug":"plays"})"}, user).status, 0);
}

// Serves builds on the port of the backend origin the binary is configured with, so its download
// links pass the check that refused the foreign host earlier.
class InvokeInstallTest : public InvokeTest {
 protected:
  static int backend_port() {
    const std::string origin = KIVORA_BACKEND_ORIGIN;
    return std::stoi(origin.substr(origin.rfind(':') + 1));
  }
  testing::BuildServer server{backend_port()};
};

// Without --progress, standard error stays empty. With it, each line on standard error is one JSON
// install-progress event. The first is the download at 0 of the archive's byte size, and the last
// is the unpack at 2 of 2, one per archive entry.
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
  // Standard output is still the installed game's record, unaffected by the progress lines.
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

// The window's queue over the session: an installation's events come before its answer, a call
// made meanwhile waits for its turn, and cancel_install is answered at once and stops it.
TEST_F(InvokeInstallTest, ServeQueuesCallsAndCancelsWithoutWaiting) {
  // 400 000 bytes of a fixed pattern make the download long enough to be stopped half-way.
  // stall_after has the server stop sending after half the archive.
  std::string content(400'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 253);
  const std::string archive = testing::make_raw_zip({{"Game.exe", "x"}, {"data.bin", content}});
  const std::string url =
      server.serve("s.zip", {.body = archive, .stall_after = archive.size() / 2});
  ServeSession session(user);

  session.send(R"({"id":"install","command":"install_game","arguments":)" +
               install_arguments(url, "serve") + "}");
  // Queued behind the installation: its answer is expected only after the installation's.
  session.send(R"({"id":"list","command":"list_installed_games"})");
  // The download stalls half-way; nothing has been answered yet.
  while (server.stalled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<nlohmann::json> events;
  // Over the session the progress events carry the key "event", while the --progress lines on
  // standard error carry "name".
  const nlohmann::json first = session.next();
  EXPECT_EQ(first.dump(),
            R"({"detail":{"done":0,"percent":0,"phase":"download","slug":"serve","total":)" +
                std::to_string(archive.size()) + R"(},"event":"install-progress"})");

  // The cancel is answered before the installation and the list that were sent earlier, so it does
  // not wait in the queue. The installation then fails as cancelled, and the list runs afterwards
  // and finds nothing registered.
  session.send(R"({"id":"cancel","command":"cancel_install","arguments":{"slug":"serve"}})");
  EXPECT_EQ(session.next_answer(events).dump(), R"({"id":"cancel","ok":true,"value":null})");
  EXPECT_EQ(session.next_answer(events).dump(),
            R"({"error":"Installation annulée.","id":"install","ok":false})");
  EXPECT_EQ(session.next_answer(events).dump(), R"({"id":"list","ok":true,"value":[]})");
  // Every event met meanwhile is in the download phase, so nothing was unpacked before the cancel.
  for (const nlohmann::json& event : events) EXPECT_EQ(event["detail"]["phase"], "download");

  // Frees the connection the server holds stalled and removes the stall, so the next installation
  // of the same slug can download the whole archive.
  server.release_stalls();
  server.update("s.zip", [](testing::Build& build) { build.stall_after.reset(); });
  events.clear();
  session.send(R"({"id":7,"command":"install_game","arguments":)" +
               install_arguments(server.address("s.zip"), "serve") + "}");
  const nlohmann::json installed = session.next_answer(events);
  EXPECT_EQ(installed["id"], 7);
  EXPECT_EQ(installed["value"]["slug"], "serve") << installed.dump();
  // The answer alone could come without progress, so the assertion requires that events were seen
  // before it, the last being the unpack at 2 of 2.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["detail"].dump(),
            R"({"done":2,"percent":100,"phase":"unpack","slug":"serve","total":2})");
  EXPECT_EQ(session.end(), 0);
  // Only the second, completed installation is registered.
  EXPECT_EQ(registered().size(), 1U);
}

// Two processes (the window and kivora-invoke, say) that record games at the same moment as a
// third one keep each other's entries: each waits for the registry lock, held here by the test
// while it records a game of its own.
TEST_F(InvokeInstallTest, ProcessesInstallingAtOnceKeepEveryEntry) {
  // The test holds the registry lock itself. The two installing processes must block at their
  // registry step, and while they wait the test writes its own entry "c". Each process must read
  // the registry only after taking the lock, or one would overwrite the others' entries.
  const std::string archive = testing::make_zip({{"Game.exe", "x"}}, home / "s.zip");
  const std::filesystem::path data = home / "xdg-data/fr.tessaly.kivora";
  std::filesystem::create_directories(data);
  // Kept in an optional so that reset() releases the lock at the chosen moment. The inner scope
  // moves the lock out of its Result.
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
  // Releasing the lock lets the two processes record their games one after the other, each on top
  // of the file that now holds "c".
  lock.reset();

  EXPECT_EQ(first.wait().status, 0);
  EXPECT_EQ(second.wait().status, 0);
  std::vector<std::string> slugs;
  for (const auto& game : registered()) slugs.push_back(game.slug);
  ASSERT_EQ(slugs.size(), 3U) << read_text(registry);
  EXPECT_EQ(slugs[0], "c");
  // Only the entries after "c" are sorted, because which of "a" and "b" got the lock first is not
  // fixed. The expected vector is then the same on every run.
  std::sort(slugs.begin() + 1, slugs.end());
  EXPECT_EQ(slugs, (std::vector<std::string>{"c", "a", "b"}));
}

// A process killed in the middle of a download leaves the bytes it received; the next
// installation of the game asks only for the rest.
TEST_F(InvokeInstallTest, AKilledInstallIsResumedByTheNextOne) {
  // The server sends the archive with an etag and stalls after half of it. The binary leaves the
  // partial archive under the .install staging folder of the slug.
  std::string content(600'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 % 251);
  const std::string archive = testing::make_raw_zip({{"Game.exe", "x"}, {"data.bin", content}});
  const std::uint64_t half = archive.size() / 2;
  const std::string url =
      server.serve("k.zip", {.body = archive, .etag = "\"k1\"", .stall_after = half});
  const std::filesystem::path kept =
      home / "xdg-data/fr.tessaly.kivora/games/.install/k/download/archive.zip";

  Invocation killed({"install_game", install_arguments(url, "k")}, user);
  // file_size with an error_code returns the largest uintmax_t value while the file is missing,
  // which is never below half. The `|| missing` term keeps the loop waiting until the file exists
  // and holds at least half the archive.
  for (std::error_code missing; std::filesystem::file_size(kept, missing) < half || missing;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL stops the process mid-download without any cleanup, as an abrupt end would.
  killed.kill_now();
  server.update("k.zip", [](testing::Build& build) { build.stall_after.reset(); });

  platform::Sha256 hash;
  hash.update(archive);
  nlohmann::json arguments = nlohmann::json::parse(install_arguments(server.address("k.zip"), "k"));
  // The digest of the whole archive makes the resumed installation prove that the kept half and
  // the fetched rest form exactly the served archive.
  arguments["sha256"] = hash.hex_digest();
  const Outcome resumed = invoke({"install_game", arguments.dump()}, user);
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  // The last request asks only for the bytes from half onwards. With an archive of H bytes that is
  // "bytes=" followed by H/2 and "-".
  EXPECT_EQ(server.requests().back().range, "bytes=" + std::to_string(half) + "-");
  EXPECT_EQ(read_text(home / "xdg-data/fr.tessaly.kivora/games/k/data.bin"), content);
  // The staging folder is removed once the installation has succeeded.
  EXPECT_FALSE(std::filesystem::exists(home / "xdg-data/fr.tessaly.kivora/games/.install/k"));
}

// The layouts the common engines and packagers ship, as the README's table lists them: each
// archive installed, then launched, through kivora-invoke; every row starts the game itself.
TEST_F(InvokeInstallTest, LaunchesTheGameOfEveryKnownLayout) {
  // Each row is one archive layout. Every .exe entry is a script that records its own run, and the
  // launch must run only the expected program. launch_path, when set, is passed as launchPath.
  const struct {
    std::string key;
    std::string title;
    std::vector<std::string> files;  // the archive's entries; each .exe records that it ran
    std::string game;                // the one that must start
    std::string launch_path = {};    // the creator's choice
  } layouts[] = {
      {"unity", "Le Grand Voyage",
       {"UnityCrashHandler64.exe", "UnityPlayer.dll", "Voyage.exe", "Voyage_Data/globalgamemanagers",
        "MonoBleedingEdge/EmbedRuntime/mono-2.0-bdwgc.dll"},
       "Voyage.exe"},
      {"godot", "Quête", {"Quest.console.exe", "Quest.exe", "Quest.pck"}, "Quest.exe"},
      {"gamemaker", "Pixel Knight",
       {"data.win", "options.ini", "Pixel Knight.exe", "audiogroup1.dat"}, "Pixel Knight.exe"},
      {"rpgmaker", "Les Ruines",
       {"credits.html", "d3dcompiler_47.dll", "Game.exe", "nw.dll", "nw_elf.dll",
        "notification_helper.exe", "locales/fr.pak", "www/index.html", "www/js/main.js"},
       "Game.exe"},
      {"renpy", "Aube",
       {"Aube.exe", "Aube.py", "lib/py3-windows-x86_64/python.exe",
        "lib/py3-windows-x86_64/pythonw.exe", "lib/py3-windows-x86_64/zsync.exe",
        "renpy/common/00start.rpy", "game/script.rpyc"},
       "Aube.exe"},
      {"renpy7", "Aube",
       {"lib/windows-i686/Aube.exe", "lib/windows-i686/python.exe",
        "lib/windows-i686/pythonw.exe", "Aube.py", "game/script.rpyc"},
       "lib/windows-i686/Aube.exe"},
      {"unreal", "Odyssée",
       {"Odyssey.exe", "Odyssey/Binaries/Win64/Odyssey-Win64-Shipping.exe",
        "Odyssey/Content/Paks/Odyssey-WindowsNoEditor.pak",
        "Engine/Binaries/Win64/CrashReportClient.exe",
        "Engine/Extras/Redist/en-us/UE4PrereqSetup_x64.exe"},
       "Odyssey.exe"},
      {"unreal-no-stub", "Odyssée",
       {"Engine/Binaries/Win64/CrashReportClient.exe", "Engine/Binaries/Win64/UnrealPak.exe",
        "Odyssey/Binaries/Win64/Odyssey-Win64-Shipping.exe"},
       "Odyssey/Binaries/Win64/Odyssey-Win64-Shipping.exe"},
      {"electron", "Nébuleuse",
       {"chrome_100_percent.pak", "ffmpeg.dll", "Nebuleuse.exe", "resources/app.asar",
        "resources/elevate.exe", "Uninstall Nebuleuse.exe"},
       "Nebuleuse.exe"},
      {"love", "Super Jeu", {"love.dll", "lovec.exe", "lua51.dll", "SuperJeu.exe"}, "SuperJeu.exe"},
      {"monogame", "Cosmos",
       {"Content/ship.xnb", "Cosmos.dll", "Cosmos.exe", "Cosmos.runtimeconfig.json",
        "createdump.exe", "MonoGame.Framework.dll"},
       "Cosmos.exe"},
      {"setup-beside", "Star Miner", {"bin/Game.exe", "bin/game.dat", "setup.exe"}, "bin/Game.exe"},
      {"redist", "Star Miner",
       {"_CommonRedist/vcredist/2019/VC_redist.x64.exe", "_CommonRedist/DirectX/DXSETUP.exe",
        "dotNetFx40_Full_setup.exe", "oalinst.exe", "vcredist_x86.exe", "Star Miner/Star Miner.exe"},
       "Star Miner/Star Miner.exe"},
      {"named-after-the-game", "Forêt nocturne",
       {"Config.exe", "Foret_Nocturne.exe", "Editor.exe"}, "Foret_Nocturne.exe"},
      // The rule that decides when nothing else does: the shallowest, then name order.
      {"shallowest", "Star Miner", {"bin/Launcher.exe", "Game.exe"}, "Game.exe"},
      {"name-order", "Star Miner", {"Beta.exe", "alpha.exe"}, "alpha.exe"},
      {"upper-case", "Star Miner", {"Game.EXE"}, "Game.EXE"},
      {"eight-deep", "Star Miner", {"1/2/3/4/5/6/7/8/Game.exe"}, "1/2/3/4/5/6/7/8/Game.exe"},
      // The creator's launch path wins over every rule.
      {"creator", "Star Miner", {"Game.exe", "tools/Real Game.exe"}, "tools/Real Game.exe",
       "tools/Real Game.exe"},
  };
  // Run as a program, this script creates an empty file named after itself with ".ran" appended.
  const std::string records_run = "#!/bin/sh\n: > \"$0.ran\"\n";
  for (const auto& layout : layouts) {
    std::vector<testing::RawEntry> entries;
    for (const std::string& file : layout.files) {
      // The size test excludes a bare ".exe". Both suffix cases get the script, and every other
      // entry holds "x".
      const bool program = file.size() > 4 && (file.ends_with(".exe") || file.ends_with(".EXE"));
      entries.push_back({file, program ? records_run : "x"});
    }
    nlohmann::json arguments = nlohmann::json::parse(install_arguments(
        server.serve(layout.key + ".zip", {.body = testing::make_raw_zip(entries)}), layout.key));
    arguments["title"] = layout.title;
    if (!layout.launch_path.empty()) arguments["launchPath"] = layout.launch_path;
    const Outcome installed = invoke({"install_game", arguments.dump()}, user);
    ASSERT_EQ(installed.status, 0) << layout.key << ": " << installed.out;
    const std::filesystem::path folder = home / "xdg-data/fr.tessaly.kivora/games" / layout.key;
    // The recorded executable must be the expected program's absolute path inside the game's
    // folder.
    EXPECT_EQ(nlohmann::json::parse(installed.out)["executable"], (folder / layout.game).string())
        << layout.key;

    // kivora-invoke stays until the launched game has ended.
    const Outcome launched =
        invoke({"launch_game", nlohmann::json{{"slug", layout.key}}.dump()}, user);
    EXPECT_EQ(launched.status, 0) << layout.key << ": " << launched.out;
    std::vector<std::string> ran;
    for (const std::string& file : layout.files) {
      if (std::filesystem::exists(folder / (file + ".ran"))) ran.push_back(file);
    }
    // `ran` follows the order of the archive's entries. It must hold only the expected program, so
    // no crash handler, setup, redistributable or helper was started instead or as well.
    EXPECT_EQ(ran, std::vector<std::string>{layout.game}) << layout.key;
  }
}

// The player's files through kivora-invoke: counted by player_files, kept by an update, and by an
// uninstallation asked to keep them.
TEST_F(InvokeInstallTest, UpdatesKeepThePlayersFilesAndUninstallsMayKeepThem) {
  // The save is written into the installed folder after the first installation, as a player's
  // file. player_files counts 1 file of 5 bytes. The update to v2, which has no old.txt, keeps it,
  // and so does an uninstall with keepPlayerFiles true, while the game's own files go.
  const std::filesystem::path folder = home / "xdg-data/fr.tessaly.kivora/games/saved";
  const std::string v1 = testing::make_zip({{"Game.exe", "1"}, {"old.txt", "o"}}, home / "1.zip");
  const std::string v2 = testing::make_zip({{"Game.exe", "2"}}, home / "2.zip");
  ASSERT_EQ(invoke({"install_game", install_arguments(server.serve("v1.zip", {.body = v1}), "saved")},
                   user).status, 0);
  write_text(folder / "saves/slot1.sav", "12345");
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  } calls[] = {
      {{"player_files", R"({"slug":"saved"})"}, 0, "{\"files\":1,\"bytes\":5}\n"},
      {{"player_files", R"({"slug":"unknown"})"}, 1, "\"Jeu non installé\"\n"},
      {{"uninstall_game", R"({"slug":"saved","keepPlayerFiles":"yes"})"},
       1,
       "\"invalid args `keepPlayerFiles` for command `uninstall_game`: type must be boolean, but "
       "is string\"\n"},
      {{"install_game", install_arguments(server.serve("v2.zip", {.body = v2}), "saved")},
       0,
       ""},
      {{"player_files", R"({"slug":"saved"})"}, 0, "{\"files\":1,\"bytes\":5}\n"},
      {{"uninstall_game", R"({"slug":"saved","keepPlayerFiles":true})"}, 0, "null\n"},
  };
  for (const auto& call : calls) {
    const Outcome run = invoke(call.arguments, user);
    EXPECT_EQ(run.status, call.status) << call.arguments[0] << ": " << run.out;
    // An empty expected output means the text is not compared, which suits install_game, whose
    // record is not fixed here.
    if (!call.out.empty()) {
      EXPECT_EQ(run.out, call.out) << call.arguments[0];
    }
  }
  // The uninstall with keepPlayerFiles removed the registry entry even though the folder remains.
  EXPECT_EQ(registered(), std::vector<games::InstalledGame>{});
  EXPECT_EQ(read_text(folder / "saves/slot1.sav"), "12345");
  EXPECT_FALSE(std::filesystem::exists(folder / "Game.exe"));
  EXPECT_FALSE(std::filesystem::exists(folder / "old.txt"));

  // The same v1 build is installed again, and an uninstall with keepPlayerFiles false then removes
  // the whole folder, save included.
  ASSERT_EQ(invoke({"install_game", install_arguments(server.address("v1.zip"), "saved")}, user)
                .status,
            0);
  EXPECT_EQ(invoke({"uninstall_game", R"({"slug":"saved","keepPlayerFiles":false})"}, user).status,
            0);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The page passes the release's manifest: an update then fetches only what changed, and a
// manifest that is not the release's is refused.
TEST_F(InvokeInstallTest, AnUpdateWithItsManifestFetchesOnlyWhatChanged) {
  // Bytes that do not compress: the archive is mostly this pack, which does not change.
  std::mt19937 noise(7);
  std::string pack(400'000, '\0');
  for (char& byte : pack) byte = static_cast<char>(noise() & 0xFF);
  const std::vector<testing::ZipEntry> first = {{"Game.exe", "1"}, {"pack.bin", pack}};
  const std::vector<testing::ZipEntry> second = {{"Game.exe", "2"}, {"pack.bin", pack}};
  // Adds the build's manifest and a claimed digest of it to the install arguments, so each call
  // can pair a manifest with a right or wrong digest.
  const auto arguments = [&](const std::string& url, const std::vector<testing::ZipEntry>& build,
                             const std::string& manifest_sha256) {
    nlohmann::json asked = nlohmann::json::parse(install_arguments(url, "delta"));
    asked["manifest"] = testing::manifest_of(build);
    asked["manifestSha256"] = manifest_sha256;
    return asked.dump();
  };
  const std::string v1 = testing::make_zip(first, home / "1.zip");
  const std::string v2 = testing::make_zip(second, home / "2.zip");
  const std::string v1_url = server.serve("d1.zip", {.body = v1, .etag = "\"d1\""});
  ASSERT_EQ(invoke({"install_game", arguments(v1_url, first, testing::sha256_hex(
                                                                 testing::manifest_of(first)))},
                   user).status, 0);

  const std::string v2_url = server.serve("d2.zip", {.body = v2, .etag = "\"d2\""});
  // A digest that is not the manifest's is refused with status 1 before the update is applied.
  const Outcome forged =
      invoke({"install_game", arguments(v2_url, second, std::string(64, '0'))}, user);
  EXPECT_EQ(forged.status, 1);
  EXPECT_EQ(forged.out, "\"Archive corrompue : empreinte inattendue.\"\n");

  const std::uint64_t before = server.bytes_served();
  const Outcome updated = invoke(
      {"install_game",
       arguments(server.address("d2.zip"), second,
                 testing::sha256_hex(testing::manifest_of(second)))},
      user);
  ASSERT_EQ(updated.status, 0) << updated.out;
  // The update must fetch less than half of v2. v2 holds the 400 000-byte pack, so fetching the
  // pack again would break this bound, while fetching only the changed Game.exe keeps well under
  // it.
  EXPECT_LT((server.bytes_served() - before) * 2, v2.size());
  const std::filesystem::path folder = home / "xdg-data/fr.tessaly.kivora/games/delta";
  // The changed file has its new content and the unchanged pack is intact, though it was not
  // downloaded again.
  EXPECT_EQ(read_text(folder / "Game.exe"), "2");
  EXPECT_EQ(read_text(folder / "pack.bin"), pack);
}

}  // namespace
}  // namespace kivora::commands
