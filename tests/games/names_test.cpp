// The pure rules that turn page and archive texts into keys, names and paths.

#include <gtest/gtest.h>

#include "games/archive_path.h"
#include "games/download_address.h"
#include "games/executables.h"
#include "games/shortcut.h"
#include "games/slug.h"

namespace kivora::games {
namespace {

// Only ASCII letters, digits, dash and underscore survive, the result is cut to 64 characters, and
// an empty result becomes "game"; "../../etc" gives "etc" since dots and slashes go, and non-ASCII
// bytes drop so only "t" remains from the second case.
TEST(SafeSlug, KeepsAsciiLettersDigitsDashAndUnderscore) {
  const struct {
    std::string slug;
    std::string key;
  } cases[] = {
      {"Star Miner 2!", "StarMiner2"},
      {"\xC3\xA9t\xC3\xA9", "t"},
      {"...", "game"},
      {"", "game"},
      {"star.miner", "starminer"},
      {"Neo-Tokyo_99", "Neo-Tokyo_99"},
      {"../../etc", "etc"},
      {std::string(70, 'a'), std::string(64, 'a')},
      {"!" + std::string(64, 'b') + "cd", std::string(64, 'b')},
  };
  // The last case shows filtering comes before the cut: "!" plus 64 b plus "cd" filters to 66
  // characters, then the first 64 are kept, all b; cutting first would keep only 63 b.
  for (const auto& c : cases) EXPECT_EQ(safe_slug(c.slug), c.key) << c.slug;
}

// Reserved characters and controls are removed while spaces, quotes and apostrophes stay
// untouched, even leading and trailing ones; a title left empty or made only of whitespace,
// including non-ASCII spaces, gets the default name.
TEST(SafeDisplayName, RemovesControlsAndReservedCharactersOnly) {
  std::string hundred_e_acute;
  for (int i = 0; i < 100; ++i) hundred_e_acute += "\xC3\xA9";
  const struct {
    std::string title;
    std::string name;
  } cases[] = {
      {"Don't Panic", "Don't Panic"},
      {"A/B: Edition?", "AB Edition"},
      {"<>:\\|?*/", "Kivora Game"},
      {"     ", "Kivora Game"},
      {"\t\n\xE3\x80\x80\xC2\xA0", "Kivora Game"},  // tab, line feed, U+3000, U+00A0
      {"", "Kivora Game"},
      {"  Star  ", "  Star  "},
      {"Say \"Hi\"", "Say \"Hi\""},
      {"Jeu\x01\x7f\xC2\x85\xC2\x9F!", "Jeu!"},  // C0, DEL and C1 controls
      {"L\xE2\x80\x99\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE",
       "L\xE2\x80\x99\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE"},
      {std::string(150, 'x'), std::string(100, 'x')},
      {hundred_e_acute + "\xC3\xA9\xC3\xA9", hundred_e_acute},
      {"/" + std::string(100, 'y') + "z", std::string(100, 'y')},
  };
  // The length cap counts characters, not bytes: 150 x keep 100, and 102 two-byte é keep 100, that
  // is 200 bytes; "/" plus 100 y plus "z" keeps the y only because removal happens before cutting.
  for (const auto& c : cases) EXPECT_EQ(safe_display_name(c.title), c.name) << c.title;
}

// Launcher and shortcut names read as what they are: nothing invisible reorders, hides or fakes
// part of the name, and no leading dot hides the file.
TEST(SafeDisplayName, DropsWhatMakesANameReadAsAnother) {
  const struct {
    std::string title;
    std::string name;
  } cases[] = {
      {"Jeu\u202Eexe.txt", "Jeuexe.txt"},              // right-to-left override
      {"\u202Atxt.exe\u202C\u202B\u202D", "txt.exe"},  // embeddings, pop, left-to-right override
      {"Jeu\u2066\u2067\u2068\u2069.exe", "Jeu.exe"},  // isolates
      {"Jeu\u200E\u200F\u061C", "Jeu"},                // marks
      {"A\u200Bp\u200Cp\u200D\u2060\uFEFF", "App"},    // zero-width characters
      {"S\u00ADo\u034Fl\u180Ei\u3164d\uFFA0e\uFE0F", "Solide"},  // other invisible ones
      {"Tag\U000E0041\U000E007F\u2028\u2029", "Tag"},  // tags, line and paragraph separators
      {".bashrc", "bashrc"},
      {"...Jeu.exe", "Jeu.exe"},
      {"\u200B.cache", "cache"},  // a dot behind an invisible character
      {"\u202E.", "Kivora Game"},
      {"Jeu. 2.0", "Jeu. 2.0"},  // dots inside stay
      {" .Jeu", " .Jeu"},
      {"\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD"},  // right-to-left letters stay
  };
  for (const auto& c : cases) EXPECT_EQ(safe_display_name(c.title), c.name) << c.title;
}

TEST(IsExecutableName, WantsTheExeExtensionInAnyCase) {
  const struct {
    std::string name;
    bool executable;
  } cases[] = {
      {"Game.exe", true}, {"Game.EXE", true},   {"game.ExE", true},      {"a.b.exe", true},
      {"..exe", true},    {".exe", false},      {"Game.exe.txt", false}, {"Gameexe", false},
      {"Game.ex", false}, {"Game.exe ", false}, {"Game.", false},        {"Game.exee", false},
  };
  // The match is a case-insensitive ".exe" suffix with at least one character before it: "..exe"
  // passes, ".exe" and "Game.exe " do not.
  for (const auto& c : cases) EXPECT_EQ(is_executable_name(c.name), c.executable) << c.name;
}

// Backslashes become slashes, "." and empty segments vanish and ".." pops a segment; a name that
// goes above its start at any point is refused even if it returns, as "a/../../a/evil.exe" does,
// and "a/.." gives an empty path rather than a refusal.
TEST(SafeRelativePath, SkipsNamesThatLeaveTheInstallFolder) {
  const struct {
    std::string name;
    std::optional<std::filesystem::path> path;
  } cases[] = {
      {"Game.exe", "Game.exe"},
      {"bin/Launcher.exe", "bin/Launcher.exe"},
      {"bin\\Launcher.exe", "bin/Launcher.exe"},
      {"data/", "data"},
      {"a/../b.exe", "b.exe"},
      {"a\\b\\..\\c.exe", "a/c.exe"},
      {"a/./b//c.exe", "a/b/c.exe"},
      {"..foo/x", "..foo/x"},
      // Windows reads "1:" as a drive, as it does "C:".
      {"1:/x", std::filesystem::path("1:").has_root_name()
                   ? std::nullopt
                   : std::optional<std::filesystem::path>("1:/x")},
      {"a/..", ""},
      {"/etc/passwd", std::nullopt},
      {"\\Windows\\x.exe", std::nullopt},
      {"\\\\server\\share\\x.exe", std::nullopt},
      {"C:/x.exe", std::nullopt},
      {"c:x.exe", std::nullopt},
      {"C:\\Windows\\x.exe", std::nullopt},
      {"../evil.exe", std::nullopt},
      {"..", std::nullopt},
      {"a/../../evil.exe", std::nullopt},
      {"a\\..\\..\\evil.exe", std::nullopt},
      {"a/../../a/evil.exe", std::nullopt},
      {std::string("evil\0/../x.exe", 14), std::nullopt},
  };
  // The NUL case builds its string with an explicit length of 14 so the NUL stays inside; roots,
  // drives, UNC shares and drive-relative names are all refused.
  for (const auto& c : cases) EXPECT_EQ(safe_relative_path(c.name), c.path) << c.name;
}

// Scheme and host compare case-insensitively but must equal the backend's exactly, so http against
// an https backend fails and userinfo or a longer host is rejected; the port must match, with 443
// accepted as https's implied port, and the path must start with the signed-object prefix without
// climbing out.
TEST(BackendDownloadAddress, AcceptsOnlyTheBackendsSignedObjects) {
  const std::string local = "http://127.0.0.1:54321";
  const std::string hosted = "https://abcd.example.co";
  const struct {
    std::string address;
    std::string backend;
    bool accepted;
  } cases[] = {
      {"http://127.0.0.1:54321/storage/v1/object/sign/game-builds/u/g/b.zip?token=a.b.c", local,
       true},
      {"HTTP://127.0.0.1:54321/storage/v1/object/sign/x.zip", local, true},
      {"https://abcd.example.co/storage/v1/object/sign/game-builds/x.zip?token=t", hosted, true},
      {"https://abcd.example.co:443/storage/v1/object/sign/x.zip", hosted, true},
      {"https://ABCD.Example.CO/storage/v1/object/sign/x.zip", hosted, true},
      {"https://127.0.0.1:54321/storage/v1/object/sign/x.zip", local, false},
      {"http://abcd.example.co/storage/v1/object/sign/x.zip", hosted, false},
      {"http://127.0.0.1:54322/storage/v1/object/sign/x.zip", local, false},
      {"http://127.0.0.1/storage/v1/object/sign/x.zip", local, false},
      {"http://localhost:54321/storage/v1/object/sign/x.zip", local, false},
      {"https://abcd.example.co.evil.io/storage/v1/object/sign/x.zip", hosted, false},
      {"https://evil.io/?u=https://abcd.example.co/storage/v1/object/sign/x", hosted, false},
      {"https://evil.io/abcd.example.co/storage/v1/object/sign/x", hosted, false},
      {"https://abcd.example.co@evil.io/storage/v1/object/sign/x.zip", hosted, false},
      {"http://127.0.0.1:54321/storage/v1/object/public/x.zip", local, false},
      {"http://127.0.0.1:54321/storage/v1/object/signed/x.zip", local, false},
      {"http://127.0.0.1:54321/storage/v1/object/sign/../../../rest/v1/games", local, false},
      {"http://127.0.0.1:54321/rest/v1/games?x=/storage/v1/object/sign/", local, false},
      {"file:///storage/v1/object/sign/x.zip", local, false},
      {"not an address", local, false},
      {"", local, false},
  };
  for (const auto& c : cases) {
    // A missing port fails against a backend on 54321, and a prefix met only in the query or after
    // another path does not count.
    EXPECT_EQ(is_backend_download_address(c.address, c.backend), c.accepted) << c.address;
  }
}

}  // namespace
}  // namespace kivora::games
