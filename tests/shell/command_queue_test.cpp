// The command queue: one worker, calls in order, answers only on the main thread.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_queue.h"
#include "threads.h"

namespace kivora::shell {
namespace {

using testing::Gate;
using testing::MainThread;

// Holds install_game at a gate on the worker and submits two more calls. Checks that these wait,
// that all three run one at a time in submission order, and that each, the failure included, is
// answered on this thread.
TEST(CommandQueue, RunsCallsOneAtATimeInCallOrderAndAnswersOnTheMainThread) {
  MainThread main;
  const std::thread::id main_id = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::string> ran;
  // running counts runs in progress and most_running keeps its peak, which stays 1 only if no two
  // runs overlap.
  int running = 0;
  int most_running = 0;
  Gate install_gate;

  CommandQueue queue(
      {.run = [&](std::string_view command, const nlohmann::json* arguments,
                  const CommandEvents&) -> Result<CommandResult> {
        // Every run happens off the main thread.
        EXPECT_NE(std::this_thread::get_id(), main_id);
        {
          // ran and running are guarded because the worker writes them while this thread reads
          // ran.
          std::lock_guard lock(mutex);
          most_running = std::max(most_running, ++running);
          ran.emplace_back(command);
        }
        if (command == "install_game") install_gate.pass();
        {
          std::lock_guard lock(mutex);
          --running;
        }
        if (command == "launch_game") return fail("Jeu non installé");
        // Each answer records whether arguments were given: a nullopt submit reaches the runner as
        // a null pointer.
        return CommandResult{{"command", command}, {"had_arguments", arguments != nullptr}};
      }},
      main.poster(), nullptr);

  std::vector<std::string> answers;
  // Makes an answer callback labelled for its call. The callback checks that it runs on the main
  // thread and records the value or the error.
  auto record = [&](std::string label) {
    return [&, label](CommandQueue::Answer answer) {
      EXPECT_EQ(std::this_thread::get_id(), main_id);
      answers.push_back(label + ":" + (answer ? answer->dump() : "error " + answer.error()));
    };
  };
  queue.submit("install_game", nlohmann::json{{"slug", "x"}}, record("install"));
  // From here the worker is blocked in install_game, so the next two submits can only queue.
  install_gate.wait_until_reached();
  // Calls made while the installation runs wait for it.
  queue.submit("list_installed_games", std::nullopt, record("list"));
  queue.submit("launch_game", nlohmann::json{{"slug", "x"}}, record("launch"));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, std::vector<std::string>{"install_game"});
  }
  install_gate.open();
  // Opening the gate lets the worker finish and run the rest. Answers arrive as main runs its
  // posted tasks.
  main.run_until([&] { return answers.size() == 3; });

  EXPECT_EQ(ran, (std::vector<std::string>{"install_game", "list_installed_games", "launch_game"}));
  EXPECT_EQ(most_running, 1);
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"(install:{"command":"install_game","had_arguments":true})",
                         R"(list:{"command":"list_installed_games","had_arguments":false})",
                         "launch:error Jeu non installé"}));
}

// A launched game's end belongs to no command's run: it comes from another thread, is handed over
// on the main thread, and stops coming once the queue is closed.
TEST(CommandQueue, EventsOutsideAnyRunReachTheMainThreadUntilTheQueueCloses) {
  MainThread main;
  const std::thread::id main_id = std::this_thread::get_id();
  std::mutex mutex;
  // The sink the queue hands to attach_events. The game thread calls it, so it is guarded by
  // mutex.
  CommandEvents publish;
  std::vector<std::string> received;
  {
    CommandQueue queue(
        {.run = [](std::string_view, const nlohmann::json*,
                   const CommandEvents&) -> Result<CommandResult> { return CommandResult(); },
         .attach_events =
             [&](CommandEvents sink) {
               std::lock_guard lock(mutex);
               publish = std::move(sink);
             }},
        main.poster(), [&](std::string_view name, const nlohmann::ordered_json& detail) {
          EXPECT_EQ(std::this_thread::get_id(), main_id);
          received.push_back(std::string(name) + " " + detail.dump());
        });
    // Publishes from a thread that is neither the worker nor the main one, as a launched game's
    // end would.
    std::thread game([&] {
      std::lock_guard lock(mutex);
      publish("game-exited", {{"slug", "a"}, {"code", 3}});
    });
    game.join();
    main.run_until([&] { return received.size() == 1; });
  }
  EXPECT_EQ(received, std::vector<std::string>{R"(game-exited {"slug":"a","code":3})"});
  std::lock_guard lock(mutex);
  // The destructor leaves publish empty, so an event published after the close has nowhere to go.
  EXPECT_FALSE(publish) << "the queue detaches its events as it closes";
}

// Closes the queue while install_game is held and list_installed_games waits. The destructor must
// block until the running call ends, and must not start the waiting one.
TEST(CommandQueue, ClosingDropsWaitingCallsAndWaitsForTheRunningOne) {
  MainThread main;
  Gate gate;
  std::vector<std::string> ran;
  // Set by the worker once the gate opens, and read only after the destructor returns.
  bool finished = false;
  std::thread closer;
  {
    auto queue = std::make_unique<CommandQueue>(
        PageCommands{.run = [&](std::string_view command, const nlohmann::json*,
                                const CommandEvents&) -> Result<CommandResult> {
          ran.emplace_back(command);
          if (command == "install_game") {
            gate.pass();
            finished = true;
          }
          return CommandResult(nullptr);
        }},
        main.poster(), nullptr);
    // Answers are ignored here; only what ran matters.
    queue->submit("install_game", std::nullopt, [](CommandQueue::Answer) {});
    queue->submit("list_installed_games", std::nullopt, [](CommandQueue::Answer) {});
    gate.wait_until_reached();
    // The destructor must wait for the installation: open the gate only from another thread, and
    // only once the destructor has begun (else the queue, still open, rightly runs the next call).
    closer = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      gate.open();
    });
    // Blocks until the held installation ends, which happens once closer opens the gate from
    // another thread.
    queue.reset();
    // finished is true, so the destructor did not return before the running call ended.
    EXPECT_TRUE(finished);
  }
  closer.join();
  // list_installed_games was dropped without running.
  EXPECT_EQ(ran, std::vector<std::string>{"install_game"});
}

// cancel_install is marked answers_at_once, so it runs and is answered while install_game still
// holds the worker. The queued hook records only the calls that go through the queue.
TEST(CommandQueue, SignallingCommandsAnswerAtOnceBesideTheRunningOne) {
  MainThread main;
  Gate install_gate;
  std::mutex mutex;
  std::vector<std::string> ran;
  std::vector<std::string> queued;
  CommandQueue queue(
      {.run = [&](std::string_view command, const nlohmann::json*,
                  const CommandEvents&) -> Result<CommandResult> {
         {
           std::lock_guard lock(mutex);
           ran.emplace_back(command);
         }
         if (command == "install_game") install_gate.pass();
         return CommandResult(std::string(command));
       },
       .answers_at_once = [](std::string_view command) { return command == "cancel_install"; },
       .queued = [&](std::string_view command,
                     const nlohmann::json*) { queued.emplace_back(command); }},
      main.poster(), nullptr);

  std::vector<std::string> answers;
  // Every answer in this test is a success, so the value is read without checking.
  const auto record = [&](CommandQueue::Answer answer) { answers.push_back(answer->dump()); };
  queue.submit("install_game", std::nullopt, record);
  install_gate.wait_until_reached();
  queue.submit("list_installed_games", std::nullopt, record);
  queue.submit("cancel_install", nlohmann::json{{"slug", "x"}}, record);
  // The cancellation is answered while the installation still runs and the listing waits.
  main.run_until([&] { return answers.size() == 1; });
  EXPECT_EQ(answers, std::vector<std::string>{R"("cancel_install")"});
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"install_game", "cancel_install"}));
  }
  // queued saw the two ordinary calls as they were submitted, but not the cancellation.
  EXPECT_EQ(queued, (std::vector<std::string>{"install_game", "list_installed_games"}));

  install_gate.open();
  main.run_until([&] { return answers.size() == 3; });
  EXPECT_EQ(answers, (std::vector<std::string>{R"("cancel_install")", R"("install_game")",
                                               R"("list_installed_games")"}));
}

// A run publishes three progress events before returning. The events handler and the answer
// callback share one list, which shows every event reaching the main thread before the answer.
TEST(CommandQueue, EventsReachTheMainThreadInOrderBeforeTheAnswer) {
  MainThread main;
  const std::thread::id main_id = std::this_thread::get_id();
  std::vector<std::string> seen;
  CommandQueue queue({.run = [&](std::string_view, const nlohmann::json*,
                                 const CommandEvents& events) -> Result<CommandResult> {
                       for (int i = 1; i <= 3; ++i) events("install-progress", {{"done", i}});
                       return CommandResult("installed");
                     }},
                     main.poster(),
                     [&](std::string_view name, const nlohmann::ordered_json& detail) {
                       EXPECT_EQ(std::this_thread::get_id(), main_id);
                       seen.push_back(std::string(name) + " " + detail.dump());
                     });
  queue.submit("install_game", std::nullopt,
               [&](CommandQueue::Answer answer) { seen.push_back("answer " + answer->dump()); });
  main.run_until([&] { return seen.size() == 4; });
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(install-progress {"done":1})", R"(install-progress {"done":2})",
                      R"(install-progress {"done":3})", R"(answer "installed")"}));
}

}  // namespace
}  // namespace kivora::shell
