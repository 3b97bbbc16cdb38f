// The bridge's messages: what the page may send and how answers travel back.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/bridge_protocol.h"

#include <variant>

namespace kivora::shell {
namespace {

// A well-formed token: 32 lowercase hex characters, the shape new_bridge_token produces.
const std::string token = "0123456789abcdef0123456789abcdef";

// read_page_call takes the raw message text and the token it expects.
TEST(ReadPageCall, TakesCommandAndArguments) {
  Result<PageCall> call =
      read_page_call(R"({"token":")" + token +
                         R"(","command":"install_game","arguments":{"slug":"a","gameId":5}})",
                     token);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "install_game");
  // The arguments member is set because the message carries an object.
  ASSERT_TRUE(call->arguments);
  // Arguments pass unchanged: the command handler alone judges them.
  EXPECT_EQ(*call->arguments, (nlohmann::json{{"slug", "a"}, {"gameId", 5}}));
}

TEST(ReadPageCall, NoArgumentObjectWhenAbsentOrNull) {
  // A missing arguments member and an explicit null read alike: both leave arguments unset.
  for (const std::string& rest : {std::string(""), std::string(R"(,"arguments":null)")}) {
    Result<PageCall> call = read_page_call(
        R"({"token":")" + token + R"(","command":"list_installed_games")" + rest + "}", token);
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->arguments) << rest;
  }
}

TEST(ReadPageCall, RefusesMessagesThatAreNotTheApplicationPages) {
  const std::string wrong = "ffffffffffffffffffffffffffffffff";
  // Each is refused: no token, a wrong token, a token or command of the wrong JSON type, no
  // command, text that is not JSON, and a JSON array instead of an object.
  for (const std::string& message : std::vector<std::string>{
           R"({"command":"uninstall_game","arguments":{"slug":"a"}})",
           R"({"token":")" + wrong + R"(","command":"uninstall_game"})",
           R"({"token":7,"command":"uninstall_game"})",
           R"({"token":")" + token + R"(","command":7})",
           R"({"token":")" + token + R"("})",
           std::string("not json"),
           std::string(R"(["list_installed_games"])"),
       }) {
    EXPECT_FALSE(read_page_call(message, token)) << message;
  }
}

TEST(ReadPageMessage, TellsCallsFromRequestsForEventsAndWantsTheTokenForBoth) {
  const std::string wrong = "ffffffffffffffffffffffffffffffff";
  // A message with both a command and listen reads as a call. listen must be exactly true, so
  // false or a string is refused.
  const struct {
    std::string message;
    const char* kind;  // "call", "listen" or nullptr: refused
  } cases[] = {
      {R"({"token":")" + token + R"(","listen":true})", "listen"},
      {R"({"token":")" + token + R"(","command":"cancel_install","arguments":{"slug":"a"}})",
       "call"},
      {R"({"token":")" + token + R"(","command":"list_installed_games","listen":true})", "call"},
      {R"({"listen":true})", nullptr},
      {R"({"token":")" + wrong + R"(","listen":true})", nullptr},
      {R"({"token":")" + token + R"(","listen":false})", nullptr},
      {R"({"token":")" + token + R"(","listen":"yes"})", nullptr},
  };
  for (const auto& c : cases) {
    const Result<PageMessage> read = read_page_message(c.message, token);
    if (c.kind == nullptr) {
      EXPECT_FALSE(read) << c.message;
      continue;
    }
    ASSERT_TRUE(read) << c.message;
    // This checks only whether the variant holds a ListenRequest; a call is anything that does
    // not.
    EXPECT_EQ(std::holds_alternative<ListenRequest>(*read), std::string(c.kind) == "listen")
        << c.message;
  }
  // Unlike read_page_message, read_page_call refuses a request for events.
  EXPECT_FALSE(read_page_call(R"({"token":")" + token + R"(","listen":true})", token))
      << "a request for events is no call";
}

TEST(EventsMessage, CarriesTheEventsInOrderAsData) {
  // The second slug holds a closing script tag, which must come through as plain string data.
  std::deque<nlohmann::ordered_json> events = {
      event_entry("install-progress", {{"slug", "a"}, {"phase", "download"}, {"done", 1}}),
      event_entry("install-progress", {{"slug", "</script>"}, {"phase", "unpack"}, {"done", 2}})};
  // The expected text shows members in insertion order, name before detail, and the tag left
  // unescaped inside a JSON string.
  EXPECT_EQ(events_message(events),
            R"({"ok":true,"value":[{"name":"install-progress","detail":{"slug":"a",)"
            R"("phase":"download","done":1}},{"name":"install-progress","detail":{)"
            R"("slug":"</script>","phase":"unpack","done":2}}]})");
  // A replaced listener is sent an answer whose ok is false.
  EXPECT_EQ(nlohmann::json::parse(superseded_message())["ok"], false);
}

TEST(AnswerMessage, CarriesValuesAndErrorTextsExactly) {
  // An empty array and a null value are still successes with a value member. Parsing into
  // nlohmann::json makes the comparison ignore member order.
  EXPECT_EQ(nlohmann::json::parse(answer_message(nlohmann::ordered_json::array())),
            (nlohmann::json{{"ok", true}, {"value", nlohmann::json::array()}}));
  EXPECT_EQ(nlohmann::json::parse(answer_message(nlohmann::ordered_json(nullptr))),
            (nlohmann::json{{"ok", true}, {"value", nullptr}}));

  // Quotes, a closing script tag and line separators stay data: the answer is never evaluated.
  const std::string error = "Lancement impossible : \"x\" </script>\u2028'); alert(1); //";
  // A failed result becomes ok false with its error text intact after a JSON round trip.
  const std::string message = answer_message(Result<nlohmann::ordered_json>(fail(error)));
  EXPECT_EQ(nlohmann::json::parse(message), (nlohmann::json{{"ok", false}, {"error", error}}));
}

TEST(AnswerMessage, KeepsTheOrderOfResultMembers) {
  const nlohmann::ordered_json game{{"game_id", "g"}, {"slug", "s"},         {"title", "t"},
                                    {"version", "1"}, {"install_dir", "/d"}, {"executable", "/d/e"},
                                    {"cover_url", ""}};
  // ordered_json keeps insertion order, and the answer's text keeps it too, so the page sees
  // game_id first and cover_url last.
  EXPECT_EQ(answer_message(game),
            R"({"ok":true,"value":{"game_id":"g","slug":"s","title":"t","version":"1",)"
            R"("install_dir":"/d","executable":"/d/e","cover_url":""}})");
}

TEST(AnswerMessage, ReplacesInvalidUtf8InsteadOfFailing) {
  // A lone 0xff byte is not valid UTF-8. answer_message still yields parseable JSON, with that
  // byte replaced by a three-byte sequence.
  const nlohmann::ordered_json game{{"install_dir", std::string("/jeux/\xff")}};
  const nlohmann::json answer = nlohmann::json::parse(answer_message(game));
  EXPECT_EQ(answer["value"]["install_dir"], "/jeux/\xef\xbf\xbd");
}

TEST(BridgeToken, IsFreshHexPerRun) {
  std::set<std::string> tokens;
  // Asks for 100 tokens, and each must be 32 lowercase hex characters. A set of 100 members at the
  // end shows that no two tokens repeat.
  for (int i = 0; i < 100; ++i) {
    Result<std::string> token = new_bridge_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    tokens.insert(*token);
  }
  EXPECT_EQ(tokens.size(), 100u);
}

}  // namespace
}  // namespace kivora::shell
