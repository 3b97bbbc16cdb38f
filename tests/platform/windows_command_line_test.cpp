/*
 * Checks Windows command-line building against the splitter in windows_argv.h.
 * quote_windows_argument is pinned to exact outputs. The lines from windows_command_line must
 * split back into exactly the arguments given, program name included, even for strings mixing
 * quotes, backslashes, tabs and shell syntax.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include "windows_argv.h"

namespace kivora::platform {
namespace {

// In these cases plain arguments pass untouched, and the empty one needs a pair of quotes to exist
// at all. Backslashes are doubled only before a quote: in "C:\Program Files\" the last backslash
// doubles ahead of the closing quote, and the splitter halves it back to one.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::string argument;
    std::string quoted;
  } cases[] = {
      {"-NoProfile", "-NoProfile"},
      {"C:\\Jeux\\Star", "C:\\Jeux\\Star"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(WindowsCommandLine, EveryArgumentComesBackWhole) {
  const std::vector<std::string> hostile = {
      "",
      "\"",
      "\"\"",
      "\\",
      "\\\\",
      "\\\"",
      "a\"b c\"d",
      "C:\\Users\\L\xC3\xA9o\\AppData\\Roaming\\fr.tessaly.kivora\\games\\star\\",
      "Game \"Deluxe\" \\\" Edition",
      "tab\there",
      "ends with backslashes\\\\\\",
      "\" -Command calc \"",
      "$s='x';$s.Save() \" & calc.exe & \"",
      "Don't Panic \xE2\x80\x99 Edition",
  };
  for (const std::string& argument : hostile) {
    // Neighbours on both sides show that the argument neither merges with them nor splits into
    // them.
    const std::vector<std::string> arguments = {"-Command", argument, "last"};
    const std::string line = windows_command_line("powershell", arguments);
    const std::vector<std::string> expected = {"powershell", "-Command", argument, "last"};
    EXPECT_EQ(testing::split_windows_command_line(line), expected) << line;
  }
}

// The program name is split without backslash escapes, so its quoting is just a pair of quotes
// around the path.
TEST(WindowsCommandLine, QuotesAProgramPathWithSpaces) {
  const std::string line =
      windows_command_line("C:\\Users\\Ana Lima\\AppData\\Roaming\\games\\x\\Game.exe", {});
  EXPECT_EQ(line, "\"C:\\Users\\Ana Lima\\AppData\\Roaming\\games\\x\\Game.exe\"");
  EXPECT_EQ(testing::split_windows_command_line(line),
            std::vector<std::string>{"C:\\Users\\Ana Lima\\AppData\\Roaming\\games\\x\\Game.exe"});
}

}  // namespace
}  // namespace kivora::platform
