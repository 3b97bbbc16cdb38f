// The parts of the WebView2 shell that need no web view: the web messages, the response headers
// and what a failed start tells the user. Its origin and what leaves its window are the shared
// rules' (tests/shell/leaving_test.cpp).

#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/serve.h"
#include "shell/bridge_protocol.h"
#include "shell/webview2/resource_response.h"
#include "shell/webview2/start_failure.h"
#include "shell/webview2/web_messages.h"

namespace kivora::shell::webview2 {
namespace {

// call_id takes the id only when the message is a JSON object whose "id" is a string. A number, a
// missing id, an array, text that is not JSON and a 65-character id all yield nothing.
TEST(WebMessages, CallIdsAreShortStrings) {
  EXPECT_EQ(*call_id(R"({"id":"k3:0","token":"t","command":"list_installed_games"})"), "k3:0");
  for (const std::string& message :
       {std::string(R"({"id":7})"), std::string(R"({"token":"t"})"), std::string("[]"),
        std::string("not json"), R"({"id":")" + std::string(65, 'x') + R"("})"}) {
    EXPECT_FALSE(call_id(message)) << message;
  }
}

// The id is full of quotes and braces. After the reply is parsed, it comes back whole as the id
// and the answer is still the failure, so the id was escaped and not spliced in.
TEST(WebMessages, ARepliedIdCannotBreakOutOfItsString) {
  const std::string hostile = "\"},\"answer\":{\"ok\":true,\"value\":\"forged";
  const nlohmann::json reply =
      nlohmann::json::parse(reply_message(hostile, answer_message(fail("Jeu non installé"))));
  EXPECT_EQ(reply["id"], hostile);
  EXPECT_EQ(reply["answer"], (nlohmann::json{{"ok", false}, {"error", "Jeu non installé"}}));
  // Parsing and dumping again orders the keys alphabetically, so the check does not depend on the
  // order reply_message writes them in. A null value still reads as ok, with "value": null.
  EXPECT_EQ(
      nlohmann::json::parse(reply_message("a:1", answer_message(nlohmann::ordered_json()))).dump(),
      R"({"answer":{"ok":true,"value":null},"id":"a:1"})");
}

TEST(WebMessages, TheBridgeScriptHoldsTheTokenForTheTopFrameOfTheOriginOnly) {
  const std::string script = bridge_script("0123abcd");
  EXPECT_NE(script.find("const token = '0123abcd';"), std::string::npos);
  EXPECT_NE(script.find("window !== window.top || location.origin !== 'http://kivora.localhost'"),
            std::string::npos);
  // The first mention of location.origin must come before the first mention of the token.
  EXPECT_LT(script.find("location.origin"), script.find("0123abcd"))
      << "the origin is checked before the token is used";
  EXPECT_NE(script.find("const global = 'kivoraBridge';"), std::string::npos);
  EXPECT_NE(script.find(bridge_api_script()), std::string::npos)
      << "invoke and on are the shells' shared ones";
  // No '@' may remain anywhere in the script, including inside the shared API script.
  EXPECT_EQ(script.find('@'), std::string::npos) << "every placeholder is replaced";
}

TEST(ResponseHeaders, CarryTheTypeAndForHtmlThePolicy) {
  assets::Response html{"/index.html", "<!doctype html>", "text/html",
                        "default-src 'self'; script-src 'self' 'nonce-1'"};
  // Headers are joined by CRLF with none after the last one. The policy header appears only when
  // the response carries a policy.
  EXPECT_EQ(response_headers(html),
            "Content-Type: text/html\r\n"
            "Content-Security-Policy: default-src 'self'; script-src 'self' 'nonce-1'");
  assets::Response png{"/assets/logo.png", "\x89PNG", "image/png", std::nullopt};
  EXPECT_EQ(response_headers(png), "Content-Type: image/png");
}

TEST(EnvironmentFailure, AMissingRuntimeGetsTheMessageBox) {
  const StartFailure missing = environment_failure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(missing.message_box);
  EXPECT_TRUE(missing.message_box->starts_with(L"Could not find the WebView2 Runtime."));
  EXPECT_NE(missing.message_box->find(L"another user account"), std::wstring::npos);

  // Any other HRESULT gets no message box, only a description that ends with the code in
  // hexadecimal.
  const StartFailure other = environment_failure(E_ACCESSDENIED);
  EXPECT_FALSE(other.message_box);
  EXPECT_TRUE(other.description.ends_with("(HRESULT 0x80070005)")) << other.description;
}

}  // namespace
}  // namespace kivora::shell::webview2
