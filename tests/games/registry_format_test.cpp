/*
 * Tests the installed-games text format, with format_registry writing a fixed, indented JSON array
 * and parse_registry reading it back. Writing is compared byte for byte, including how titles are
 * escaped. Reading must accept its own output and also hand-written JSON with other whitespace,
 * key order and unknown keys. Anything but an array of objects carrying each known key once as a
 * string is refused with an exact error naming line and column.
 */
#include "games/registry_format.h"

#include <gtest/gtest.h>

namespace kivora::games {
namespace {

// Shared base that cases copy and alter; its fields follow the key order of the expected layout
// below.
const InstalledGame star{"g-1",
                         "star-miner",
                         "Star Miner",
                         "1.2",
                         "/home/lea/.local/share/fr.tessaly.kivora/games/star-miner",
                         "/home/lea/.local/share/fr.tessaly.kivora/games/star-miner/Game.exe",
                         "https://cdn.example/cover.webp"};

TEST(FormatRegistry, WritesTheFixedLayout) {
  // An empty list is just the two brackets, with no inner space or newline.
  EXPECT_EQ(format_registry({}), "[]");
  // Empty fields are still written, so every key appears in each object.
  InstalledGame second{"", "b", "", "", "/g/b", "/g/b/B.exe", ""};
  // Two spaces of indent per level, keys in fixed order, objects separated by ",\n", and no
  // newline after the closing bracket.
  EXPECT_EQ(format_registry({star, second}),
            "[\n"
            "  {\n"
            "    \"game_id\": \"g-1\",\n"
            "    \"slug\": \"star-miner\",\n"
            "    \"title\": \"Star Miner\",\n"
            "    \"version\": \"1.2\",\n"
            "    \"install_dir\": \"/home/lea/.local/share/fr.tessaly.kivora/games/star-miner\",\n"
            "    \"executable\": "
            "\"/home/lea/.local/share/fr.tessaly.kivora/games/star-miner/Game.exe\",\n"
            "    \"cover_url\": \"https://cdn.example/cover.webp\"\n"
            "  },\n"
            "  {\n"
            "    \"game_id\": \"\",\n"
            "    \"slug\": \"b\",\n"
            "    \"title\": \"\",\n"
            "    \"version\": \"\",\n"
            "    \"install_dir\": \"/g/b\",\n"
            "    \"executable\": \"/g/b/B.exe\",\n"
            "    \"cover_url\": \"\"\n"
            "  }\n"
            "]");
}

TEST(FormatRegistry, EscapesAsJsonRequiresAndNoFurther) {
  const struct {
    std::string value;
    std::string written;
  } cases[] = {
      {"Say \"Hi\"", R"("Say \"Hi\"")"},
      {"C:\\Users\\L\xC3\xA9o", R"("C:\\Users\\L)"
                                "\xC3\xA9"
                                R"(o")"},
      {"a/b", R"("a/b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xE2\x80\x99\xF0\x9F\x8E\xAE", "\"\xE2\x80\x99\xF0\x9F\x8E\xAE\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& c : cases) {
    InstalledGame game = star;
    game.title = c.value;
    const std::string text = format_registry({game});
    // Matching with the key and the trailing ",\n" proves the escaped value sits whole in the
    // title slot.
    EXPECT_NE(text.find("\"title\": " + c.written + ",\n"), std::string::npos) << text;
    const auto parsed = parse_registry(text);
    ASSERT_TRUE(parsed) << parsed.error();
    // The 0xFF byte is replaced on writing, so that title cannot come back equal; for it only the
    // successful parse is checked.
    if (c.value.find('\xFF') == std::string::npos) {
      EXPECT_EQ(parsed->at(0).title, c.value);
    }
  }
}

TEST(ParseRegistry, ReadsWhatItWritesAndWhatAPersonMayWrite) {
  const std::vector<InstalledGame> games = {star, {"2", "b", "B", "v", "/g/b", "/g/b/B.exe", ""}};
  const auto round_trip = parse_registry(format_registry(games));
  ASSERT_TRUE(round_trip) << round_trip.error();
  EXPECT_EQ(*round_trip, games);

  // Compact text with keys reordered and unknown keys holding nested arrays, objects and null,
  // which the parser must skip whatever their shape.
  const std::string compact_reordered_extra =
      R"([{"slug":"b","extra":{"nested":[1,{"x":null}]},"cover_url":"","executable":"/g/b/B.exe",)"
      R"("install_dir":"/g/b","version":"v","title":"B","game_id":"2","more":[]}])";
  const auto hand_written = parse_registry(" \n\t" + compact_reordered_extra + "\r\n ");
  ASSERT_TRUE(hand_written) << hand_written.error();
  // Fields are matched by name, not position, so the result equals games[1].
  EXPECT_EQ(*hand_written, (std::vector<InstalledGame>{games[1]}));

  const auto empty = parse_registry("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// "parse error" texts come from JSON syntax and "invalid registry" texts from the structure checks
// that follow. A byte-order mark is refused even before valid JSON, and a duplicate key is refused
// even when the key is unknown.
TEST(ParseRegistry, RejectsAnythingButAnArrayOfCompleteGames) {
  // Six of the seven keys with cover_url left out; cases append to it.
  const std::string fields =
      R"("game_id":"1","slug":"s","title":"t","version":"v","install_dir":"/d","executable":"/d/G.exe")";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"\xEF\xBB\xBF[]", "invalid registry at line 1, column 1: byte-order mark before the array"},
      {"[] []",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected '['; "
       "expected end of input"},
      {"[{" + fields + "}]", "invalid registry at line 1, column 96: missing key `cover_url`"},
      {"[{" + fields + R"(,"cover_url":"","slug":"t"})" + "]",
       "invalid registry at line 1, column 117: duplicate key `slug`"},
      {"[{" + fields + R"(,"cover_url":"","x":1,"x":2})" + "]",
       "invalid registry at line 1, column 120: duplicate key `x`"},
      {"[\n  {\"version\": 3}\n]",
       "invalid registry at line 2, column 15: `version` must be a string, not a number"},
      {R"([{"cover_url": null}])",
       "invalid registry at line 1, column 19: `cover_url` must be a string, not null"},
      {R"([{"title": ["x"]}])",
       "invalid registry at line 1, column 12: `title` must be a string, not an array"},
      {R"([{"slug": {}}])",
       "invalid registry at line 1, column 11: `slug` must be a string, not an object"},
      {R"({"games": []})", "invalid registry at line 1, column 1: expected an array of games"},
      {"[\"game\"]", "invalid registry at line 1, column 7: expected a game object"},
      {"[[]]", "invalid registry at line 1, column 2: expected a game object"},
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"[{\"slug\": \"a\xFF\"}]",
       "parse error at line 1, column 13: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte; last read: '\"a\xFF'"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_registry(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kivora::games
