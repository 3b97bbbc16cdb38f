// What leaves the window: navigations that stay, go to the browser or are refused, and the names
// of downloaded files. Both shells' origins are here, so each shell's rule is tested on every
// system.
#include "shell/leaving.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/download_name.h"

namespace kivora::shell {
namespace {

// The table pins what is_web_address accepts: an http or https scheme in any case, then a
// non-empty host (a user part before '@' is allowed), with no space or control character anywhere.
// An empty host, a single slash after the scheme, other schemes and the empty string are all
// rejected.
TEST(WebAddress, OnlyAbsoluteHttpAddressesLeaveForTheBrowser) {
  const struct {
    const char* uri;
    bool web;
  } cases[] = {
      {"https://studio.example/jeu", true},
      {"HTTP://Studio.Example", true},
      {"http://127.0.0.1:8100/?q=1#x", true},
      {"https://user@host.example/", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"kivora://app/index.html", false},
      {"data:text/html,x", false},
      {"mailto:a@b.example", false},
      {"ftp://files.example/", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"http:/studio.example", false},
      {"https://studio.example/a b", false},
      {"https://studio.example/\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_address(c.uri), c.web) << c.uri;
}

constexpr std::string_view gtk_origin = "kivora://app";
constexpr std::string_view webview2_origin = "http://kivora.localhost";

// The window only ever shows the application's pages; a web address the user opens goes to the
// browser; the page sends nobody anywhere by itself; the rest is refused. Before, the shells
// disagreed on what the page starts by itself (a location set by script, a form it sends): both
// let it replace the application in the window.
TEST(Leaving, OnlyWhatTheUserOpensLeavesAndOnlyForTheWeb) {
  // Short names keep each row of the table on one line.
  constexpr Leaving stay = Leaving::stay;
  constexpr Leaving browser = Leaving::open_in_browser;
  constexpr Leaving refuse = Leaving::refuse;
  // Each row gives one address and what it must yield when the user starts it, when the page
  // starts it, and when it asks for a new window.
  const struct {
    std::string_view origin;
    std::string uri;
    Leaving by_user;
    Leaving by_page;
    // The rows follow one pattern: the origin's own pages stay, except in a new window, which is
    // refused; web addresses go to the browser unless the page starts them; anything else is
    // refused all three ways, including the custom scheme under a lookalike host. Hosts that only
    // begin with the origin's host, add a port or put it before '@' count as foreign web
    // addresses.
    Leaving new_window;
  } cases[] = {
      {webview2_origin, "https://studio.example/jeu", browser, refuse, browser},
      {webview2_origin, "HTTP://Studio.Example/", browser, refuse, browser},
      {webview2_origin, "http://127.0.0.1:8100/?q=1#x", browser, refuse, browser},
      {webview2_origin, "http://kivora.localhost/index.html", stay, stay, refuse},
      {webview2_origin, "http://kivora.localhost/", stay, stay, refuse},
      {webview2_origin, "http://kivora.localhost?tab=1", stay, stay, refuse},
      {webview2_origin, "http://kivora.localhost.evil.example/", browser, refuse, browser},
      {webview2_origin, "http://kivora.localhost:8080/", browser, refuse, browser},
      {webview2_origin, "http://kivora.localhost@evil.example/", browser, refuse, browser},
      {webview2_origin, "file:///C:/Windows/System32/calc.exe", refuse, refuse, refuse},
      {webview2_origin, "ms-settings:privacy", refuse, refuse, refuse},
      {webview2_origin, "javascript:alert(1)", refuse, refuse, refuse},
      {webview2_origin, "\\\\server\\share\\setup.exe", refuse, refuse, refuse},
      {webview2_origin, "https://studio.example/a b", refuse, refuse, refuse},
      {webview2_origin, "about:blank", refuse, refuse, refuse},
      {webview2_origin, "data:text/html,<p>x</p>", refuse, refuse, refuse},
      {gtk_origin, "kivora://app/index.html", stay, stay, refuse},
      {gtk_origin, "kivora://app/aide?x=1#haut", stay, stay, refuse},
      {gtk_origin, "kivora://app.evil/index.html", refuse, refuse, refuse},
      {gtk_origin, "kivora://application/", refuse, refuse, refuse},
      {gtk_origin, "https://studio.example/jeu", browser, refuse, browser},
      {gtk_origin, "http://kivora.localhost/", browser, refuse, browser},
      {gtk_origin, "file:///etc/hosts", refuse, refuse, refuse},
      {gtk_origin, "blob:kivora://app/5b1c", refuse, refuse, refuse},
  };
  // Each address goes through leaving once per Started value against the same origin, and each
  // mismatch is reported on its own with the address.
  for (const auto& c : cases) {
    EXPECT_EQ(leaving(c.uri, Started::by_user, c.origin), c.by_user) << c.uri;
    EXPECT_EQ(leaving(c.uri, Started::by_page, c.origin), c.by_page) << c.uri;
    EXPECT_EQ(leaving(c.uri, Started::new_window, c.origin), c.new_window) << c.uri;
  }
}

// origin_path yields the path with any query and fragment cut off, "/" when there is none, and
// percent escapes left as written. A different scheme, a port, a user part or a longer host gives
// nullopt, as does the origin appearing only inside the query.
TEST(OriginPath, AcceptsOnlyTheApplicationOrigin) {
  const struct {
    std::string_view origin;
    std::string uri;
    std::optional<std::string> path;
  } cases[] = {
      {webview2_origin, "http://kivora.localhost/index.html", "/index.html"},
      {webview2_origin, "http://kivora.localhost/", "/"},
      {webview2_origin, "http://kivora.localhost", "/"},
      {webview2_origin, "http://kivora.localhost/library?tab=1#top", "/library"},
      {webview2_origin, "http://kivora.localhost/notes%20de%20version.txt",
       "/notes%20de%20version.txt"},
      {webview2_origin, "http://kivora.localhost?x=1", "/"},
      {webview2_origin, "http://kivora.localhost.evil.example/index.html", std::nullopt},
      {webview2_origin, "http://kivora.localhost:8080/index.html", std::nullopt},
      {webview2_origin, "http://kivora.localhost@evil.example/", std::nullopt},
      {webview2_origin, "https://kivora.localhost/index.html", std::nullopt},
      {webview2_origin, "http://evil.example/?http://kivora.localhost/", std::nullopt},
      {webview2_origin, "", std::nullopt},
      {gtk_origin, "kivora://app/Kivora-Setup.msi", "/Kivora-Setup.msi"},
      {gtk_origin, "kivora://app/notes%20de%20version.txt#x", "/notes%20de%20version.txt"},
      {gtk_origin, "kivora://apps/index.html", std::nullopt},
      {gtk_origin, "http://kivora.localhost/index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_path(c.uri, c.origin), c.path) << c.uri;
}

// download_file_name keeps what follows the last slash or backslash, drops control characters and
// colons, strips leading dots and trailing dots and spaces, and keeps non-ASCII letters. When
// nothing is left, as with "..." and "", it falls back to "téléchargement".
TEST(DownloadName, KeepsOnlyAPlainFileName) {
  const struct {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"Kivora-Setup.msi", "Kivora-Setup.msi"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"dossier\\jeu.zip", "jeu.zip"},
      {"a\nb\tc.txt", "abc.txt"},
      {"C:jeu.zip", "Cjeu.zip"},
      {"...", "téléchargement"},
      {"", "téléchargement"},
      {"fin. ", "fin"},
      {"Élan noir.zip", "Élan noir.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
}

// free_destination asks `taken` about each candidate and returns the first free one: the name
// itself, then " (2)", " (3)" and so on, inserted before the last extension.
TEST(DownloadName, NeverOverwritesAFileAlreadyThere) {
  std::set<std::string> present;
  // Compared with forward slashes, which both systems' paths can be written with.
  auto taken = [&](const std::filesystem::path& path) {
    return present.contains(path.generic_string());
  };
  EXPECT_EQ(free_destination("/t", "Kivora-Setup.msi", taken).generic_string(),
            "/t/Kivora-Setup.msi");
  // With both the name and its "(2)" taken, the count goes on to 3.
  present = {"/t/Kivora-Setup.msi", "/t/Kivora-Setup (2).msi"};
  EXPECT_EQ(free_destination("/t", "Kivora-Setup.msi", taken).generic_string(),
            "/t/Kivora-Setup (3).msi");
  // A name without an extension, or one that only begins with a dot, gets the number at its end,
  // since std::filesystem::path gives ".profil" an empty extension.
  present = {"/t/notes", "/t/.profil"};
  EXPECT_EQ(free_destination("/t", "notes", taken).generic_string(), "/t/notes (2)");
  EXPECT_EQ(free_destination("/t", ".profil", taken).generic_string(), "/t/.profil (2)");
  // Only the last extension follows the number: "archive.tar.gz" splits into "archive.tar" and
  // ".gz".
  present = {"/t/archive.tar.gz"};
  EXPECT_EQ(free_destination("/t", "archive.tar.gz", taken).generic_string(),
            "/t/archive.tar (2).gz");
}

}  // namespace
}  // namespace kivora::shell
