// The bridge's native end as every shell uses it: page messages in, answers and events out, with
// the real command queue and event channel behind it.

#include "shell/bridge_endpoint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "threads.h"

namespace kivora::shell {
namespace {

using testing::Gate;
using testing::MainThread;

// The answers an endpoint gave, decoded, in the order they came.
class Replies {
 public:
  // Returns a reply callback that labels each answer and records its value or its error text, so
  // one list shows which request got what, and in what order.
  BridgeEndpoint::Reply to(std::string label) {
    return [this, label](const std::string& message) {
      const auto answer = nlohmann::ordered_json::parse(message);
      seen.push_back(
          label + " " +
          (answer["ok"] == true ? answer["value"].dump() : "error " + answer["error"].dump()));
    };
  }
  std::vector<std::string> seen;
};

// Opens a real endpoint whose runner records each command. For install_game it publishes one
// progress event, holds at the gate, publishes a second and succeeds. Every other command fails
// with a fixed message.
class BridgeEndpointTest : public ::testing::Test {
 protected:
  BridgeEndpointTest() {
    auto opened = BridgeEndpoint::open(
        {.run = [this](std::string_view command, const nlohmann::json* arguments,
                       const CommandEvents& events) -> Result<CommandResult> {
          ran.emplace_back(command);
          if (command == "install_game") {
            events("install-progress", {{"slug", (*arguments)["slug"]}, {"done", 1}});
            gate.pass();
            events("install-progress", {{"slug", (*arguments)["slug"]}, {"done", 2}});
            return CommandResult{{"slug", (*arguments)["slug"]}};
          }
          return fail("Jeu non installé");
        }},
        main.poster());
    EXPECT_TRUE(opened) << opened.error();
    endpoint = std::move(*opened);
  }

  // Builds a call message that carries the endpoint's own token. The arguments text is spliced in
  // as raw JSON.
  std::string call(const std::string& command, const std::string& arguments) const {
    return R"({"token":")" + endpoint->token() + R"(","command":")" + command +
           R"(","arguments":)" + arguments + "}";
  }
  std::string listen() const { return R"({"token":")" + endpoint->token() + R"(","listen":true})"; }

  MainThread main;
  Gate gate;
  std::vector<std::string> ran;  // by the worker, read once it is held or done
  Replies replies;
  std::unique_ptr<BridgeEndpoint> endpoint;
};

TEST_F(BridgeEndpointTest, RefusesAtOnceWhatIsNotAMessageOfTheApplicationsPage) {
  // The wrong token has the same 32-character length, so it is refused for its value and not for
  // its shape.
  EXPECT_EQ(endpoint->token().size(), 32U);
  const std::string wrong = "ffffffffffffffffffffffffffffffff";
  const std::string not_ours =
      R"(refused error "bridge call refused: it does not come from the application's page")";
  const struct {
    std::string message;
    std::string reply;
  } cases[] = {
      {R"({"token":")" + wrong + R"(","command":"uninstall_game","arguments":{"slug":"a"}})",
       not_ours},
      {R"({"command":"uninstall_game"})", not_ours},
      {R"({"token":")" + wrong + R"(","listen":true})", not_ours},
      {"not json", R"(refused error "bridge message is not a JSON object")"},
  };
  for (const auto& c : cases) {
    replies.seen.clear();
    // Each case starts with a cleared list, so exactly one reply per message is checked.
    endpoint->receive(c.message, replies.to("refused"));
    // Answered during receive, before any task of the main thread runs.
    EXPECT_EQ(replies.seen, std::vector<std::string>{c.reply}) << c.message;
  }
  // No refused message reached the command runner.
  EXPECT_TRUE(ran.empty());
}

TEST_F(BridgeEndpointTest, AnswersCallsOnceRunAndHandsEventsToTheWaitingRequest) {
  endpoint->receive(listen(), replies.to("events"));
  endpoint->receive(call("install_game", R"({"slug":"star-miner"})"), replies.to("install"));
  // Waits until the worker is inside install_game, after its first event, so launch_game queues
  // behind it.
  gate.wait_until_reached();
  endpoint->receive(call("launch_game", R"({"slug":"star-miner"})"), replies.to("launch"));
  // The listen request was already waiting, so the first event answers it alone. The later event
  // must wait for another request.
  main.run_until([&] { return replies.seen.size() == 1; });
  EXPECT_EQ(replies.seen,
            std::vector<std::string>{
                R"(events [{"name":"install-progress","detail":{"slug":"star-miner","done":1}}])"});

  // The page asks again; the rest of the installation's events come before its answer.
  endpoint->receive(listen(), replies.to("events"));
  // Releasing the gate lets install_game publish its second event and finish, and then lets
  // launch_game run and fail.
  gate.open();
  main.run_until([&] { return replies.seen.size() == 4; });
  EXPECT_EQ(replies.seen[1],
            R"(events [{"name":"install-progress","detail":{"slug":"star-miner","done":2}}])");
  EXPECT_EQ(replies.seen[2], R"(install {"slug":"star-miner"})");
  EXPECT_EQ(replies.seen[3], R"(launch error "Jeu non installé")");
  // Both commands ran, in the order they were submitted.
  EXPECT_EQ(ran, (std::vector<std::string>{"install_game", "launch_game"}));
}

// Two listen requests arrive with no event between them. The first is answered with an error as
// soon as the second arrives, and the second stays waiting.
TEST_F(BridgeEndpointTest, ANewerRequestForEventsEndsTheOneWaiting) {
  endpoint->receive(listen(), replies.to("old page"));
  endpoint->receive(listen(), replies.to("reloaded page"));
  EXPECT_EQ(replies.seen,
            std::vector<std::string>{R"(old page error "superseded by a newer listener")"});
}

}  // namespace
}  // namespace kivora::shell
