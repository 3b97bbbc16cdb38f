// The event channel: events wait in order for the page's one waiting request.

#include "shell/event_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivora::shell {
namespace {

// The names in one answer, or its error.
std::string names_in(const std::string& message) {
  const nlohmann::json answer = nlohmann::json::parse(message);
  if (!answer["ok"].get<bool>()) return "error";
  std::string names;
  for (const auto& event : answer["value"]) names += event["detail"]["n"].dump() + " ";
  return names;
}

TEST(EventChannel, HandsWaitingEventsToTheNextRequestInOrder) {
  EventChannel channel(3);
  std::vector<std::string> answers;
  const auto request = [&] {
    channel.listen([&](const std::string& message) { answers.push_back(names_in(message)); });
  };

  // A request with nothing waiting is answered at the next event.
  request();
  EXPECT_TRUE(answers.empty());
  channel.publish("e", {{"n", 1}});
  EXPECT_EQ(answers, std::vector<std::string>{"1 "});

  // Events without a request wait, the oldest dropped beyond the capacity, and go in one answer.
  for (int n = 2; n <= 6; ++n) channel.publish("e", {{"n", n}});
  request();
  EXPECT_EQ(answers, (std::vector<std::string>{"1 ", "4 5 6 "}));

  // A newer request replaces a waiting one (a reloaded page), which is told so.
  request();
  request();
  EXPECT_EQ(answers, (std::vector<std::string>{"1 ", "4 5 6 ", "error"}));
  channel.publish("e", {{"n", 7}});
  EXPECT_EQ(answers, (std::vector<std::string>{"1 ", "4 5 6 ", "error", "7 "}));
}

}  // namespace
}  // namespace kivora::shell
