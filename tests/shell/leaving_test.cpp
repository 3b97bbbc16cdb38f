// What leaves the window: links handed to the browser, and the names of downloaded files.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/download_name.h"
#include "shell/leaving_links.h"

namespace kivora::shell {
namespace {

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

TEST(DownloadName, NeverOverwritesAFileAlreadyThere) {
  std::set<std::string> present;
  // Compared with forward slashes, which both systems' paths can be written with.
  auto taken = [&](const std::filesystem::path& path) { return present.contains(path.generic_string()); };
  EXPECT_EQ(free_destination("/t", "Kivora-Setup.msi", taken).generic_string(), "/t/Kivora-Setup.msi");
  present = {"/t/Kivora-Setup.msi", "/t/Kivora-Setup (2).msi"};
  EXPECT_EQ(free_destination("/t", "Kivora-Setup.msi", taken).generic_string(), "/t/Kivora-Setup (3).msi");
  present = {"/t/notes", "/t/.profil"};
  EXPECT_EQ(free_destination("/t", "notes", taken).generic_string(), "/t/notes (2)");
  EXPECT_EQ(free_destination("/t", ".profil", taken).generic_string(), "/t/.profil (2)");
  present = {"/t/archive.tar.gz"};
  EXPECT_EQ(free_destination("/t", "archive.tar.gz", taken).generic_string(), "/t/archive.tar (2).gz");
}

}  // namespace
}  // namespace kivora::shell
