// The shortcut: the PowerShell invocation and the freedesktop launcher, built alike everywhere,
// and the shortcut each system makes (platform_expectations.h).

#include <gtest/gtest.h>

#include "games/desktop_entry.h"
#include "games/powershell_shortcut.h"
#include "games/shortcut.h"
#include "platform/windows_command_line.h"
#include "platform_expectations.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "windows_argv.h"

namespace kivora::games {
namespace {

// How PowerShell reads the single-quoted strings of a script: a string opens and closes at any of
// ' ‘ ’ ‚ ‛, and a quote followed by another quote stands for the first one.
std::vector<std::string> single_quoted_strings(std::string_view script) {
  // Gives the byte length of a quote at i: 1 for an apostrophe, 3 for the bytes E2 80 followed by
  // a byte from 98 to 9B, and 0 otherwise.
  const auto quote_at = [&](std::size_t i) -> std::size_t {
    if (i < script.size() && script[i] == '\'') return 1;
    // substr clamps at the end of the script, so near the end the comparison simply fails; the
    // size check guards the third byte.
    if (script.substr(i, 2) == "\xE2\x80" && i + 2 < script.size() &&
        static_cast<unsigned char>(script[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(script[i + 2]) <= 0x9B) {
      return 3;
    }
    return 0;
  };
  std::vector<std::string> strings;
  // Bytes outside quotes are skipped one at a time. A string is recorded only once its closing
  // quote is found.
  for (std::size_t i = 0; i < script.size();) {
    const std::size_t opening = quote_at(i);
    if (opening == 0) {
      ++i;
      continue;
    }
    i += opening;
    std::string text;
    for (;;) {
      if (i >= script.size()) return strings;  // unterminated: not a string
      const std::size_t quote = quote_at(i);
      if (quote == 0) {
        text += script[i++];
      } else if (const std::size_t next = quote_at(i + quote); next != 0) {
        text.append(script.substr(i, quote));
        i += quote + next;
      } else {
        i += quote;
        break;
      }
    }
    strings.push_back(text);
  }
  return strings;
}

// Every apostrophe in the name and paths is doubled inside single quotes, and the link path is the
// desktop folder plus a backslash, the name and ".lnk".
TEST(PowerShellShortcut, BuildsTheScriptWithApostrophesDoubled) {
  EXPECT_EQ(powershell_shortcut_script("Don't Panic", "C:\\Users\\O'Brien\\games\\dp\\Game.exe",
                                       "C:\\Users\\O'Brien\\games\\dp"),
            "$s=(New-Object -ComObject WScript.Shell).CreateShortcut([Environment]::GetFolderPath("
            "'Desktop') + '\\Don''t Panic.lnk');$s.TargetPath='C:\\Users\\O''Brien\\games\\dp\\"
            "Game.exe';$s.WorkingDirectory='C:\\Users\\O''Brien\\games\\dp';$s.Save()");
  // The script is the last of six arguments, following -Command, with profile loading, prompts and
  // the execution policy turned off ahead of it.
  EXPECT_EQ(powershell_shortcut_arguments("N", "T", "F"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-Command", powershell_shortcut_script("N", "T", "F")}));
}

// Each three-byte single-quote form is doubled like an apostrophe, while double-quote forms, other
// punctuation and $( ) are left as they are.
TEST(PowerShellShortcut, DoublesTypographicSingleQuotesToo) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"L\xE2\x80\x99\xC3\xA9t\xC3\xA9", "L\xE2\x80\x99\xE2\x80\x99\xC3\xA9t\xC3\xA9"},
      {"\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9B",
       "\xE2\x80\x98\xE2\x80\x98\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
      {"\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x97",
       "\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x97"},  // not quotes
      {"''", "''''"},
      {"\"$(calc)\"", "\"$(calc)\""},
  };
  for (const auto& c : cases) EXPECT_EQ(powershell_quote(c.text), c.quoted) << c.text;
}

// Two checks per title. The argument list must survive Windows command-line quoting and splitting
// intact, and the script must hold exactly four single-quoted strings, so no part of a title can
// end a string early.
TEST(PowerShellShortcut, HostileTitlesStayInsideTheirStringAndTheirArgument) {
  const std::vector<std::string> titles = {
      "Don't Panic",
      "L\xE2\x80\x99\xC3\xA9t\xC3\xA9 des \xE2\x80\x98ombres\xE2\x80\x99",
      "x'; Remove-Item -Recurse C:\\; '",
      "x\xE2\x80\x99; Start-Process calc; \xE2\x80\x98",
      "x\xE2\x80\x9A\xE2\x80\x9B'\xE2\x80\x98",
      "Say \"Hi\" \\\" -Command calc",
      "ends with quote'",
      "ends with backslash \\",
  };
  const std::string folder =
      "C:\\Users\\O'Neil \xE2\x80\x99s\\AppData\\Roaming\\fr.tessaly.kivora\\games\\x";
  const std::string target = folder + "\\bin\\Game\xE2\x80\x99s.exe";
  for (const std::string& title : titles) {
    // The expectations use the sanitized name, not the raw title, since that is what goes into the
    // script.
    const std::string name = safe_display_name(title);
    const std::vector<std::string> arguments = powershell_shortcut_arguments(name, target, folder);

    // The split line starts with the program name, so it is put ahead of the arguments.
    std::vector<std::string> expected_line = {"powershell"};
    expected_line.insert(expected_line.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(testing::split_windows_command_line(
                  platform::windows_command_line("powershell", arguments)),
              expected_line)
        << title;

    // The four strings are the folder name passed to GetFolderPath, the link path, the target and
    // the working folder, in script order.
    EXPECT_EQ(single_quoted_strings(arguments.back()),
              (std::vector<std::string>{"Desktop", "\\" + name + ".lnk", target, folder}))
        << title;
  }
}

// Reads a launcher value back the way the Desktop Entry format defines: string escapes first,
// then, for Exec, the quoting of arguments.
std::string unescape_string(std::string_view value) {
  // A backslash takes the next character: s, n, t and r give space, newline, tab and carriage
  // return, and any other character stands for itself, so two backslashes give one. A lone
  // backslash at the end is kept.
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    const char c = value[++i];
    text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return text;
}

// Splits on spaces. A quoted argument runs to the next unescaped double quote, and a backslash
// inside it takes the following character as it is; then "%%" becomes "%". For example, "a b" c%%d
// gives the arguments a b and c%d.
std::vector<std::string> exec_arguments(std::string_view exec) {
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < exec.size();) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (exec[i] == '"') {
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        if (exec[i] == '\\') ++i;
        argument += exec[i];
      }
      // Steps over the closing quote.
      ++i;
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) argument += exec[i];
    }
    std::string expanded;  // %% is a literal percent sign
    for (std::size_t k = 0; k < argument.size(); ++k) {
      expanded += argument[k];
      if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') ++k;
    }
    arguments.push_back(expanded);
  }
  return arguments;
}

std::string value_of(const std::string& entry, const std::string& key) {
  // With the leading newline and the '=', only a key at a line start matches, never a longer key
  // such as NameX; a missing key gives empty text.
  const std::size_t start = entry.find("\n" + key + "=");
  if (start == std::string::npos) return {};
  // The value starts after the newline, the key and '=', that is key length plus 2.
  const std::size_t value = start + key.size() + 2;
  // With no newline after the value, find gives npos and substr takes the rest of the entry.
  return entry.substr(value, entry.find('\n', value) - value);
}

// Each value must read back equal after both unescaping stages. Exec must stay one argument even
// with spaces, quotes, $, backquotes, percent signs, backslashes, a newline or a tab in the path.
TEST(DesktopEntry, EveryValueComesBackIntact) {
  const struct {
    std::string name;
    std::string target;
    std::string folder;
  } cases[] = {
      {"Star Miner", "/home/lea/.local/share/fr.tessaly.kivora/games/star/Game.exe",
       "/home/lea/.local/share/fr.tessaly.kivora/games/star"},
      {"  Say \"Hi\"  ", "/g/x/My Game $HOME `id` \"q\" 100%.exe", "/g/x"},
      {"Back\\slash", "/g/y/a\\b\\\\c\\", "/g/y dir\\"},
      {"L\xE2\x80\x99\xC3\xA9t\xC3\xA9", "/g/z/line\nbreak\ttab.exe", "/g/z"},
  };
  for (const auto& c : cases) {
    const std::string entry = desktop_entry(c.name, c.target, c.folder, "star-miner");
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n")) << entry;
    EXPECT_EQ(unescape_string(value_of(entry, "Name")), c.name);
    EXPECT_EQ(exec_arguments(unescape_string(value_of(entry, "Exec"))),
              std::vector<std::string>{c.target});
    EXPECT_EQ(unescape_string(value_of(entry, "Path")), c.folder);
    EXPECT_EQ(launcher_game_key(entry), "star-miner");
  }
  // A target with a space is quoted in Exec, while Name and Path keep the space plain; the entry
  // ends with the game mark and a newline.
  EXPECT_EQ(desktop_entry("A b", "/g/a b/G.exe", "/g/a b", "ab"),
            "[Desktop Entry]\nType=Application\nName=A b\nExec=\"/g/a b/G.exe\"\nPath=/g/a b\n"
            "X-Kivora-Game=ab\n");
}

// A key is found only when X-Kivora-Game appears as exactly that key inside the [Desktop Entry]
// group; CRLF lines are accepted. A key in another group, a longer key, a commented line or no
// mark give nullopt.
TEST(DesktopEntry, OnlyOurMarkInTheEntryGroupNamesAGame) {
  const struct {
    std::string launcher;
    std::optional<std::string> key;
  } cases[] = {
      {"[Desktop Entry]\nName=A\nX-Kivora-Game=a-1\n", "a-1"},
      {"[Desktop Entry]\r\nX-Kivora-Game=b\r\nName=B\r\n", "b"},
      {"[Desktop Entry]\nName=Mine\nExec=/usr/bin/mine\n", std::nullopt},
      {"[Desktop Action x]\nX-Kivora-Game=a\n[Desktop Entry]\nName=A\n", std::nullopt},
      {"[Desktop Entry]\nX-Kivora-Gamer=a\n# X-Kivora-Game=a\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_game_key(c.launcher), c.key) << c.launcher;
}

// With shortcuts broken, creation fails with the fixed text whatever the system's own error; after
// mend, a shortcut exists for the display name.
TEST(CreateDesktopShortcut, MakesTheGamesShortcutOrFailsWithTheFixedText) {
  testing::TempFolder root;
  const auto environment = Environment::with_folders(root / "data", root / "Desktop", "");
  const testing::DesktopShortcuts shortcuts(root / "Desktop");
  shortcuts.break_them();
  const Status failed = create_desktop_shortcut(environment, "Game", "/g/G.exe", "/g", "game");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Impossible de créer le raccourci Bureau.");

  shortcuts.mend();
  const Status made =
      create_desktop_shortcut(environment, "Star Miner", "/g/star/G.exe", "/g/star", "star");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(shortcuts.made_for("Star Miner"));

  // Slash, colon and question mark are dropped ("A/B: Edition?" gives "AB Edition" plus the
  // system's extension), and a blank name falls back to a default.
  EXPECT_EQ(shortcut_file_name("A/B: Edition?"), "AB Edition" + testing::shortcut_extension);
  EXPECT_EQ(shortcut_file_name("   "), "Kivora Game" + testing::shortcut_extension);
}

}  // namespace
}  // namespace kivora::games
