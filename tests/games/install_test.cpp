// Installing from a real HTTP server on 127.0.0.1 serving generated archives.

#include "games/install.h"

#include <set>

#include <gtest/gtest.h>

#include "games/installed_files.h"
#include "games/library.h"
#include "games/registry.h"
#include "games/registry_format.h"
#include "loopback_socket.h"
#include "platform_expectations.h"
#include "recording_program.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace kivora::games {
namespace {

using testing::make_raw_zip;
using testing::make_zip;
using testing::RawEntry;
using testing::read_text;
using testing::Reply;
using testing::write_text;
using testing::ZipEntry;

// Exercises install_game, uninstall_game, player_files and launch_game end to end against zip
// archives built on the fly and served over HTTP. Each test gets a fresh InstallTest fixture: a
// temporary root holding the data and Desktop folders, a server, and an Environment pointing at
// both. The fixture serves archives at signed-object paths and builds requests whose slug picks
// the install folder. Tests then inspect the whole tree: the install folder, the registry, the
// per-game file record, and the .install work area, which must hold only lock files. files_below
// lists every file under a folder as sorted forward-slash paths, so whole trees compare as
// vectors.
std::vector<std::string> files_below(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  // recursive_directory_iterator throws on a missing path, so a folder that was never made yields
  // an empty list and tests can assert that a failure created nothing.
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) {
      // Directories are skipped, so empty folders never appear. generic_string keeps '/'
      // separators on every platform, so expected lists use forward slashes.
      files.push_back(entry.path().lexically_relative(folder).generic_string());
    }
  }
  // Directory iteration order is unspecified; sorting makes comparisons stable.
  std::sort(files.begin(), files.end());
  return files;
}

// Fixture shared by every test. gtest builds a new one per test, so each test starts with an empty
// root, a server with no routes, and default environment limits.
class InstallTest : public ::testing::Test {
 protected:
  // Serves `body` at a signed-object path of the test server and answers its address.
  std::string serve(const std::string& name, Reply reply) {
    // The route is added without the query, and the URL handed to the installer carries it.
    const std::string path = "/storage/v1/object/sign/game-builds/" + name + "?token=abc";
    server.add("/storage/v1/object/sign/game-builds/" + name, std::move(reply));
    return server.url(path);
  }
  std::string serve_zip(const std::string& name, const std::vector<ZipEntry>& entries) {
    // Every call reuses root/scratch.zip as the builder's scratch file. Only the returned archive
    // bytes are served.
    return serve(name, {.body = make_zip(entries, root / "scratch.zip")});
  }

  // Tests pass a case name as the slug, so every case installs into its own folder and never
  // touches another case's files.
  InstallRequest request(const std::string& url, const std::string& slug = "star-miner") const {
    return {url, slug, "Star Miner", "1.0.2", "g-42", "https://cdn.example/star.webp"};
  }

  // Absolute, because InstalledGame records the folder as an absolute path. The key is the slug
  // after the installer normalises it. "Star Miner!" becomes "StarMiner", and "star.miner" becomes
  // "starminer".
  std::filesystem::path install_folder(const std::string& key = "star-miner") const {
    return std::filesystem::absolute(root / "data" / "games" / key);
  }

  std::string registry_text() const { return read_text(root / "data/installed-games.json"); }

  // What installations keep in their work area, lock files aside.
  std::vector<std::string> work_files() const {
    std::vector<std::string> files = files_below(root / "data/games/.install");
    // Lock files outlive each installation, as the full tree check in the first test shows. Any
    // other file here is a leftover work folder or download.
    std::erase_if(files, [](const std::string& file) { return file.ends_with(".lock"); });
    return files;
  }

  testing::TempFolder root;
  testing::HttpServer server;
  // Members initialise in declaration order, so root and server must be declared before
  // environment, which is built from both.
  Environment environment =
      Environment::with_folders(root / "data", root / "Desktop", server.origin());
  // Watches root/Desktop, the Desktop folder the environment was given.
  testing::DesktopShortcuts shortcuts{root / "Desktop"};
};

TEST_F(InstallTest, InstallsUnpacksLinksAndRecordsTheGame) {
  // Mixes normal entries with ones that would land outside the folder: a parent reference, an
  // absolute path, a drive letter, and a climb through data/../... "data/../readme.txt" stays
  // inside and becomes readme.txt. The backslash name becomes folders sub/dir. The 300,000-byte
  // file checks that large entries arrive whole.
  const std::string url =
      serve_zip("star.zip", {
                                {"bin/", ""},
                                {"bin/Launcher.exe", "launcher"},
                                {"data/levels/1/map.bin", std::string(300'000, 'm')},
                                {"Game.exe", "#!/bin/sh\n"},
                                {"../escape.exe", "out"},
                                {"/absolute.exe", "out"},
                                {"C:/drive.exe", "out"},
                                {"data/../../climb.exe", "out"},
                                {"data/../readme.txt", "inside"},
                                {"sub\\dir\\notes.txt", "notes"},
                            });
  // Installed under "Star Miner!" to show slug normalisation; the key becomes StarMiner.
  const Result<InstalledGame> installed = install_game(environment, request(url, "Star Miner!"));
  ASSERT_TRUE(installed) << installed.error();

  const std::filesystem::path folder = install_folder("StarMiner");
  const InstalledGame expected{"g-42",
                               "StarMiner",
                               "Star Miner",
                               "1.0.2",
                               folder.string(),
                               (folder / "Game.exe").string(),
                               "https://cdn.example/star.webp"};
  // Game.exe at the top level is chosen over the deeper bin/Launcher.exe.
  EXPECT_EQ(*installed, expected);

  EXPECT_EQ(files_below(folder),
            (std::vector<std::string>{"Game.exe", "bin/Launcher.exe", "data/levels/1/map.bin",
                                      "readme.txt", "sub/dir/notes.txt"}));
  EXPECT_EQ(read_text(folder / "data/levels/1/map.bin"), std::string(300'000, 'm'));
  EXPECT_EQ(read_text(folder / "readme.txt"), "inside");
  // The unpacked Game.exe must carry the owner-execute bit.
  EXPECT_NE(std::filesystem::status(folder / "Game.exe").permissions() &
                std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);

  // Nothing escaped, and the work folder is gone: only the lock files stay.
  EXPECT_EQ(files_below(root / "data"),
            (std::vector<std::string>{
                "games/.install/StarMiner.lock", "games/StarMiner/Game.exe",
                "games/StarMiner/bin/Launcher.exe", "games/StarMiner/data/levels/1/map.bin",
                "games/StarMiner/readme.txt", "games/StarMiner/sub/dir/notes.txt",
                "installed-files.lock", "installed-files/StarMiner.json", "installed-games.json",
                "installed-games.lock"}));
  // The absolute entry must not have been written at the filesystem root either.
  EXPECT_FALSE(std::filesystem::exists("/absolute.exe"));
  // The registry holds exactly this one game, in the formatter's own output.
  EXPECT_EQ(registry_text(), format_registry({expected}));
  // The build's files, beside the registry.
  const auto recorded = [](const std::string& path, const std::string& content) {
    // Each record entry holds a path, a size and a zlib CRC-32 seeded with 0, computed here the
    // same way from the expected content.
    return InstalledFile{path, content.size(),
                         static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(
                                                                 content.data()),
                                                          static_cast<uInt>(content.size())))};
  };
  // Only the five files that landed are recorded, none of the dropped names, and in path order.
  EXPECT_EQ(parse_installed_files(read_text(root / "data/installed-files/StarMiner.json")),
            (InstalledFiles{{recorded("Game.exe", "#!/bin/sh\n"),
                             recorded("bin/Launcher.exe", "launcher"),
                             recorded("data/levels/1/map.bin", std::string(300'000, 'm')),
                             recorded("readme.txt", "inside"),
                             recorded("sub/dir/notes.txt", "notes")}}));
  // The shortcut is named after the display name, not the slug.
  EXPECT_TRUE(shortcuts.made_for("Star Miner"));
}

TEST_F(InstallTest, ChoosesTheExecutableOrFindsNone) {
  // Messages are compared as exact French strings.
  const std::string none = "Aucun fichier .exe trouvé dans cette archive Windows.";
  const auto not_launchable = [](const std::string& path) {
    return "Programme de lancement introuvable : « " + path +
           " » n’est pas un fichier .exe de cette archive.";
  };
  // Shared by the creator cases. It holds two .exe files, a non-exe file, and a folder whose name
  // ends in .exe.
  const std::string two = make_zip(
      {{"Game.exe", "x"}, {"bin/Real.exe", "x"}, {"readme.txt", "x"}, {"data.exe/a", "x"}},
      root / "two.zip");
  // With chosen empty, an error is expected. With launch_path empty, there is no creator choice
  // and the installer searches the archive.
  const struct {
    std::string name;
    std::string archive;
    std::string chosen;  // relative to the install folder; empty: `error` expected
    std::string error;
    std::string launch_path = {};  // the creator's choice
  } cases[] = {
      {"depth8", make_zip({{"1/2/3/4/5/6/7/8/Game.exe", "x"}}, root / "s.zip"),
       "1/2/3/4/5/6/7/8/Game.exe"},
      {"depth9", make_zip({{"1/2/3/4/5/6/7/8/9/Game.exe", "x"}}, root / "s.zip"), "", none},
      {"upper", make_zip({{"Game.EXE", "x"}}, root / "s.zip"), "Game.EXE"},
      {"dotexe", make_zip({{".exe", "x"}, {"readme.txt", "x"}}, root / "s.zip"), "", none},
      {"shallowest", make_zip({{"bin/Launcher.exe", "x"}, {"Game.exe", "x"}}, root / "s.zip"),
       "Game.exe"},
      {"helper-first", make_zip({{"CrashReporter.exe", "x"}, {"Game.exe", "x"}}, root / "s.zip"),
       "Game.exe"},
      {"name-order", make_zip({{"zeta.exe", "x"}, {"Alpha.exe", "x"}}, root / "s.zip"),
       "Alpha.exe"},
      // The creator's launch path wins, and must name an .exe file of the archive.
      {"creator", two, "bin/Real.exe", "", "bin/Real.exe"},
      {"creator-missing", two, "", not_launchable("bin/Missing.exe"), "bin/Missing.exe"},
      {"creator-not-exe", two, "", not_launchable("readme.txt"), "readme.txt"},
      {"creator-folder", two, "", not_launchable("data.exe"), "data.exe"},
      {"creator-climbs", two, "", not_launchable("bin/../../Game.exe"), "bin/../../Game.exe"},
      {"creator-absolute", two, "", not_launchable("/bin/Real.exe"), "/bin/Real.exe"},
      {"only-outside", make_zip({{"../Game.exe", "x"}, {"readme.txt", "x"}}, root / "s.zip"), "",
       none},
      // libzip reads the NUL as a space; taken as "evil /../Game.exe" it would land as Game.exe.
      {"nul-name",
       make_raw_zip({{std::string("evil\0/../Game.exe", 17), "x"}, {"readme.txt", "x"}}), "", none},
  };
  // What the table pins down: a depth of 8 folders is searched but 9 is not; the .exe match
  // ignores case; a bare ".exe" name does not count; shallower wins, so Game.exe beats
  // bin/Launcher.exe; Game.exe beats CrashReporter.exe though it comes second; at equal depth,
  // Alpha.exe beats zeta.exe. An unusable creator path fails with a message quoting it as given.
  for (const auto& c : cases) {
    // The case name serves as both the served object's name and the slug, keeping archives and
    // folders apart.
    InstallRequest asked = request(serve(c.name, {.body = c.archive}), c.name);
    asked.launch_path = c.launch_path;
    const Result<InstalledGame> installed = install_game(environment, asked);
    if (c.chosen.empty()) {
      ASSERT_FALSE(installed) << c.name;
      EXPECT_EQ(installed.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(installed) << c.name << ": " << installed.error();
      // make_preferred turns '/' into the platform separator, so the expected string matches the
      // installer's path on Windows too.
      EXPECT_EQ(
          installed->executable,
          (install_folder(c.name) / std::filesystem::path(c.chosen).make_preferred()).string())
          << c.name;
    }
  }
}

// The first failing entry in directory order decides the error; the staging folder then goes, so
// a failed installation leaves no install folder.
TEST_F(InstallTest, TakesEntriesInDirectoryOrderAndAFailureLeavesNothing) {
  // In RawEntry, the third field set to 1 goes with the password error and the fourth set to true
  // goes with the CRC error.
  const struct {
    std::string name;
    std::vector<RawEntry> entries;
    std::string error;  // empty: success
    std::vector<std::string> files;
  } cases[] = {
      {"duplicates",
       {{"Game.exe", "one"}, {"data.txt", "d"}, {"Game.exe", "two"}},
       "",
       {"Game.exe", "data.txt"}},
      {"encrypted",
       {{"a.txt", "a"}, {"b.txt", "b", 1}, {"Game.exe", "x"}},
       "No password provided",
       {}},
      {"checksum", {{"a.txt", "a"}, {"b.txt", "b", 0, true}, {"Game.exe", "x"}}, "CRC error", {}},
      {"unsafe-then-encrypted", {{"a.txt", "a"}, {"../b.txt", "b", 1}}, "No password provided", {}},
      {"file-then-folder",
       {{"x", "file"}, {"x/Game.exe", "x"}, {"z.txt", "z"}},
       "Not a directory (os error 20)",
       {}},
  };
  // Cases: a repeated name keeps the later content ("two"). An encrypted or corrupt entry fails
  // the whole archive even after good entries. An unsafe name that is also encrypted still reports
  // the password error. A file named x followed by x/Game.exe fails with the OS error.
  for (const auto& c : cases) {
    const Result<InstalledGame> installed = install_game(
        environment, request(serve(c.name, {.body = make_raw_zip(c.entries)}), c.name));
    if (c.error.empty()) {
      ASSERT_TRUE(installed) << c.name << ": " << installed.error();
    } else {
      ASSERT_FALSE(installed) << c.name;
      EXPECT_EQ(installed.error(), c.error) << c.name;
    }
    // A failed case expects an empty list, which files_below also returns when the folder is
    // absent.
    EXPECT_EQ(files_below(install_folder(c.name)), c.files) << c.name;
  }
  EXPECT_EQ(read_text(install_folder("duplicates") / "Game.exe"), "two");
  // Only the work area and the one successful case may exist under data/games. Any other folder
  // would be a failed case's leftover.
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(root / "data/games")) {
    folders.push_back(entry.path().filename().string());
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{".install", "duplicates"}));
  EXPECT_EQ(work_files(), std::vector<std::string>{}) << "no work folder is left behind";
}

TEST_F(InstallTest, DownloadFailuresLeaveNoInstallFolder) {
  // 100,000 bytes makes the archive large enough that stalling after half of it leaves the
  // download unfinished.
  const std::string archive = make_zip({{"Game.exe", std::string(100'000, 'g')}}, root / "s.zip");
  // Connections to this port are refused, which drives the "refused" case.
  const int closed_port = testing::closed_loopback_port();
  const std::string closed_origin = "http://127.0.0.1:" + std::to_string(closed_port);

  const struct {
    std::string name;
    std::string url;
    // The "…" form exists because the refused-connection text ends in system-dependent detail.
    std::string error;  // exact, or a prefix when it ends with "…"
  } cases[] = {
      {"missing", server.url("/storage/v1/object/sign/game-builds/none.zip"),
       "Téléchargement : The requested URL returned error: 404"},
      {"forbidden", serve("forbidden.zip", {.status = 403, .body = "denied"}),
       "Téléchargement : The requested URL returned error: 403"},
      {"html",
       serve("page.zip", {.body = "<!doctype html><p>Not found</p>", .content_type = "text/html"}),
       "Archive ZIP invalide : Not a zip archive"},
      {"truncated", serve("cut.zip", {.body = archive.substr(0, archive.size() / 2)}),
       "Archive ZIP invalide : Not a zip archive"},
      {"stalled-body", serve("slow.zip", {.body = archive, .stall_after = archive.size() / 2}),
       testing::timed_out_text},
      {"stalled-head", serve("mute.zip", {.body = archive, .stall_before_head = true}),
       "Téléchargement : " + testing::timed_out_text},
      {"refused", closed_origin + "/storage/v1/object/sign/game-builds/x.zip",
       "Téléchargement : " + testing::refused_connection_prefix(closed_port) + "…"},
  };
  for (const auto& c : cases) {
    // Short timeouts so that the stalled cases need not wait 30 s.
    Environment here = environment;
    // Cut from the defaults so each stalled case gives up after about a second or two.
    here.stall_timeout = std::chrono::seconds(1);
    here.response_timeout = std::chrono::seconds(2);
    // Only URLs under the backend origin are recognised, as AnUnrecognisedAddressTouchesNothing
    // shows. Without this, the refused URL would fail as unrecognised instead of reaching the
    // connection.
    if (c.name == "refused") here.backend_origin = closed_origin;
    const Result<InstalledGame> installed = install_game(here, request(c.url, c.name));
    ASSERT_FALSE(installed) << c.name;
    if (c.error.ends_with("…")) {
      // "…" is three bytes in UTF-8, so size() - 3 strips it and leaves the prefix.
      EXPECT_TRUE(installed.error().starts_with(c.error.substr(0, c.error.size() - 3)))
          << installed.error();
    } else {
      EXPECT_EQ(installed.error(), c.error) << c.name;
    }
    // No failure may leave an install folder, whether it failed before the body, during it, or in
    // reading the archive.
    EXPECT_FALSE(std::filesystem::exists(install_folder(c.name))) << c.name;
  }
  // A server without validators cannot resume a download, so nothing of it is kept.
  EXPECT_EQ(work_files(), std::vector<std::string>{}) << "no download is left behind";
}

TEST_F(InstallTest, TheSizeLimitIsInclusive) {
  const std::string archive = make_zip({{"Game.exe", std::string(50'000, 'g')}}, root / "s.zip");
  const std::string url = serve("sized.zip", {.body = archive});

  // A limit equal to the archive's size is accepted, so only a size above the limit is refused.
  environment.max_archive_size = archive.size();
  const Result<InstalledGame> at_limit = install_game(environment, request(url));
  ASSERT_TRUE(at_limit) << at_limit.error();

  // One byte under the size is refused. The folder from the run just before stays as it was.
  environment.max_archive_size = archive.size() - 1;
  const Result<InstalledGame> over = install_game(environment, request(url));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Archive supérieure à la limite autorisée.");
  EXPECT_EQ(files_below(install_folder()), std::vector<std::string>{"Game.exe"})
      << "the installation before stays";
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

TEST_F(InstallTest, AnUnrecognisedAddressTouchesNothing) {
  const std::string path = "/storage/v1/object/sign/game-builds/x.zip";
  for (const std::string& url :
       {"https://" + server.url(path).substr(7), "http://evil.example" + path,
        "http://evil.example/?next=" + server.url(path), std::string("")}) {
    const Result<InstalledGame> installed = install_game(environment, request(url));
    ASSERT_FALSE(installed) << url;
    EXPECT_EQ(installed.error(), "Lien de téléchargement non reconnu.") << url;
  }
  // Rejected before anything is written or fetched: no data folder exists and the server saw no
  // request.
  EXPECT_FALSE(std::filesystem::exists(root / "data"));
  EXPECT_EQ(server.requests(), 0);
}

// A failed update keeps the installed game and its entry as they were: the new files are only
// swapped in once everything up to the executable's choice succeeded.
TEST_F(InstallTest, AFailedReinstallKeepsTheInstalledGame) {
  const std::string v1 = serve_zip("v1.zip", {{"Game.exe", "1"}, {"old-only.txt", "o"}});
  const std::string other = serve_zip("other.zip", {{"Other.exe", "o"}});
  // The slug "star.miner" normalises to "starminer", so the later "starminer" requests target this
  // same folder.
  ASSERT_TRUE(install_game(environment, request(v1, "star.miner")));
  // A second game, so the registry check also proves the other entry is untouched.
  ASSERT_TRUE(install_game(environment, request(other, "other")));
  const std::string registry_before = registry_text();
  // Written as the player's save, after installation; every failure and the final update must keep
  // it.
  write_text(install_folder("starminer") / "saves/slot1.sav", "s");

  const struct {
    std::string name;
    std::string url;
    std::string error;
  } failures[] = {
      {"missing", server.url("/storage/v1/object/sign/none"),
       "Téléchargement : The requested URL returned error: 404"},
      {"not-zip", serve("page.zip", {.body = "<html>", .content_type = "text/html"}),
       "Archive ZIP invalide : Not a zip archive"},
      {"no-exe", serve_zip("noexe.zip", {{"readme.txt", "r"}}),
       "Aucun fichier .exe trouvé dans cette archive Windows."},
      {"damaged", serve("damaged.zip", {.body = make_raw_zip({{"Game.exe", "2", 0, true}})}),
       "CRC error"},
  };
  for (const auto& f : failures) {
    const Result<InstalledGame> failed = install_game(environment, request(f.url, "starminer"));
    ASSERT_FALSE(failed) << f.name;
    EXPECT_EQ(failed.error(), f.error) << f.name;
    // old-only.txt is still there, so a failure removes none of the old build's files.
    EXPECT_EQ(files_below(install_folder("starminer")),
              (std::vector<std::string>{"Game.exe", "old-only.txt", "saves/slot1.sav"}))
        << f.name;
    EXPECT_EQ(read_text(install_folder("starminer") / "Game.exe"), "1") << f.name;
    EXPECT_EQ(registry_text(), registry_before) << f.name;
    EXPECT_EQ(work_files(), std::vector<std::string>{}) << f.name;
  }

  // This successful update drops old-only.txt, a recorded file of the old build, and keeps the
  // save.
  const std::string v2 = serve_zip("v2.zip", {{"Game.exe", "2"}});
  const Result<InstalledGame> reinstalled = install_game(environment, request(v2, "starminer"));
  ASSERT_TRUE(reinstalled) << reinstalled.error();
  EXPECT_EQ(files_below(install_folder("starminer")),
            (std::vector<std::string>{"Game.exe", "saves/slot1.sav"}));
  EXPECT_EQ(read_text(install_folder("starminer") / "Game.exe"), "2");
  auto games = read_installed_games(environment);
  ASSERT_TRUE(games);
  // Two entries remain. other comes first and the updated entry second, equal to what install_game
  // returned.
  ASSERT_EQ(games->size(), 2U);
  EXPECT_EQ((*games)[0].slug, "other");
  EXPECT_EQ((*games)[1], *reinstalled);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
}

TEST_F(InstallTest, LaterStepFailuresKeepTheUnpackedGameUnrecorded) {
  const std::string url = serve_zip("game.zip", {{"Game.exe", "x"}});

  // With shortcuts failing, the unpacked files stay, but no registry file is written.
  shortcuts.break_them();
  const Result<InstalledGame> no_shortcut = install_game(environment, request(url));
  ASSERT_FALSE(no_shortcut);
  EXPECT_EQ(no_shortcut.error(), "Impossible de créer le raccourci Bureau.");
  EXPECT_EQ(files_below(install_folder()), std::vector<std::string>{"Game.exe"});
  EXPECT_FALSE(std::filesystem::exists(root / "data/installed-games.json"));
  shortcuts.mend();

  // "[{]" is malformed JSON; the parser stops at column 3.
  write_text(root / "data/installed-games.json", "[{]");
  const Result<InstalledGame> bad_registry = install_game(environment, request(url));
  ASSERT_FALSE(bad_registry);
  EXPECT_TRUE(bad_registry.error().starts_with("parse error at line 1, column 3"))
      << bad_registry.error();
  // The files stay and the shortcut was still made, but the broken registry is left byte for byte
  // as it was.
  EXPECT_EQ(files_below(install_folder()), std::vector<std::string>{"Game.exe"});
  EXPECT_TRUE(shortcuts.made_for("Star Miner"));
  EXPECT_EQ(registry_text(), "[{]");
}

// An update replaces the build's files and nothing else: what the game wrote in its folder stays,
// through updates, and through an uninstallation that keeps the player's files.
TEST_F(InstallTest, UpdatesAndUninstallsKeepWhatTheGameWrote) {
  // v2 drops old-only.txt and docs/old/manual.txt, changes three files, and adds docs/new.txt and
  // a settings.ini of its own.
  const std::string v1 = serve_zip("v1.zip", {{"Game.exe", "1"},
                                              {"data/level.bin", "level 1"},
                                              {"options.ini", "volume=5"},
                                              {"old-only.txt", "gone in 2"},
                                              {"docs/old/manual.txt", "m"}});
  const std::string v2 = serve_zip("v2.zip", {{"Game.exe", "2"},
                                              {"data/level.bin", "level 2"},
                                              {"options.ini", "volume=7"},
                                              {"docs/new.txt", "n"},
                                              {"settings.ini", "build's own"}});
  // Each row: a path, what the test writes there as the game after v1, and what must hold after
  // the v2 update.
  const struct {
    std::string path;
    std::string written;  // by the game, after the first installation; empty: nothing
    std::string after_update;  // empty: gone
  } files[] = {
      {"saves/slot1.sav", "level 9", "level 9"},        // a save in a folder of its own
      {"settings.ini", "fullscreen=1", "fullscreen=1"},  // beside the exe; wins over the build's
      {"mods/big/mod.pak", "mod", "mod"},                // a mods folder
      {"data/level.bin.bak", "backup", "backup"},        // in a build folder
      {"options.ini", "volume=0", "volume=7"},           // a build file the game changed
      {"old-only.txt", "", ""},                          // left out of the new build
      {"docs/old/manual.txt", "", ""},
      {"Game.exe", "", "2"},
      {"docs/new.txt", "", "n"},
  };
  ASSERT_TRUE(install_game(environment, request(v1)));
  const std::filesystem::path folder = install_folder();
  // Counts only files the build did not bring: "level 9" (7) + "fullscreen=1" (12) + "mod" (3) +
  // "backup" (6) = 28 bytes in 4 files. options.ini belongs to the build, though the game changed
  // it.
  std::uint64_t player_bytes = 0;
  for (const auto& file : files) {
    if (file.written.empty()) continue;
    if (file.path != "options.ini") player_bytes += file.written.size();
    write_text(folder / file.path, file.written);
  }
  // An empty folder, which must survive the update but is not counted as a file.
  std::filesystem::create_directories(folder / "mods/empty");
  const auto counted = player_files(environment, "star-miner");
  ASSERT_TRUE(counted) << counted.error();
  // Four, not five: options.ini is a recorded build path, so it is not counted even though its
  // content changed.
  EXPECT_EQ(counted->files, 4U);
  EXPECT_EQ(counted->bytes, player_bytes);

  const Result<InstalledGame> updated = install_game(environment, request(v2));
  ASSERT_TRUE(updated) << updated.error();
  for (const auto& file : files) {
    // settings.ini keeps the player's "fullscreen=1" over v2's own file, and options.ini takes
    // v2's "volume=7".
    EXPECT_EQ(std::filesystem::exists(folder / file.path), !file.after_update.empty()) << file.path;
    if (!file.after_update.empty()) {
      EXPECT_EQ(read_text(folder / file.path), file.after_update) << file.path;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "mods/empty"));
  // docs/old goes once its only build file is removed, while the empty mods/empty stays.
  EXPECT_FALSE(std::filesystem::exists(folder / "docs/old"));
  // The player's settings.ini stays the player's: the record names only what the build brought.
  const auto recorded = read_installed_files(environment, "star-miner");
  ASSERT_TRUE(recorded && *recorded);
  EXPECT_EQ((*recorded)->paths(), (std::set<std::string>{"Game.exe", "data/level.bin",
                                                         "docs/new.txt", "options.ini"}));
  // Still four player files after the update: the same four paths.
  EXPECT_EQ(player_files(environment, "star-miner")->files, 4U);

  // Uninstalling with the player's files keeps them alone, with their folders; installing again
  // finds them and takes them as the player's.
  ASSERT_TRUE(uninstall_game(environment, "star-miner", true));
  // Only the four player files remain, in their folders. docs, which held only build files, is
  // gone.
  EXPECT_EQ(files_below(folder), (std::vector<std::string>{"data/level.bin.bak", "mods/big/mod.pak",
                                                           "saves/slot1.sav", "settings.ini"}));
  EXPECT_FALSE(std::filesystem::exists(folder / "docs"));
  // The registry is empty, and player_files fails for a game that is no longer installed.
  EXPECT_EQ(*read_installed_games(environment), std::vector<InstalledGame>{});
  EXPECT_FALSE(player_files(environment, "star-miner"));
  // Reinstalling leaves the player's settings.ini in place and counts the same four files again.
  ASSERT_TRUE(install_game(environment, request(v2)));
  EXPECT_EQ(read_text(folder / "settings.ini"), "fullscreen=1");
  EXPECT_EQ(player_files(environment, "star-miner")->files, 4U);

  // Without it, the whole folder and the record go.
  ASSERT_TRUE(uninstall_game(environment, "star-miner"));
  EXPECT_FALSE(std::filesystem::exists(folder));
  // The record file is named after the key, star-miner.
  EXPECT_FALSE(std::filesystem::exists(root / "data/installed-files/star-miner.json"));
}

// A game installed before its build's files were recorded: the files at the new build's paths
// are replaced and every other one is kept, as no one can tell the old build's from the player's.
TEST_F(InstallTest, AnUpdateOfAGameWithoutARecordKeepsEveryFileTheNewBuildDoesNotHave) {
  ASSERT_TRUE(install_game(environment, request(serve_zip("v1.zip", {{"Game.exe", "1"},
                                                                     {"old-only.txt", "o"}}))));
  write_text(install_folder() / "saves/slot1.sav", "s");
  // Without a record, player_files counts nothing, and uninstalling while keeping player files
  // leaves all three files.
  ASSERT_TRUE(remove_installed_files(environment, "star-miner"));
  EXPECT_EQ(player_files(environment, "star-miner")->files, 0U);
  ASSERT_TRUE(uninstall_game(environment, "star-miner", true));
  EXPECT_EQ(files_below(install_folder()),
            (std::vector<std::string>{"Game.exe", "old-only.txt", "saves/slot1.sav"}));

  // v2 replaces only Game.exe. old-only.txt and the save stay, and both count as the player's
  // because the new record names only Game.exe.
  ASSERT_TRUE(install_game(environment, request(serve_zip("v2.zip", {{"Game.exe", "2"}}))));
  EXPECT_EQ(files_below(install_folder()),
            (std::vector<std::string>{"Game.exe", "old-only.txt", "saves/slot1.sav"}));
  EXPECT_EQ(read_text(install_folder() / "Game.exe"), "2");
  EXPECT_EQ(player_files(environment, "star-miner")->files, 2U);
}

// A game that runs is neither updated nor uninstalled, whoever started it; it stays whole.
TEST_F(InstallTest, ARunningGameIsNotUpdated) {
  const std::string url = serve_zip("v1.zip", {{"Game.exe", "1"}, {"data.bin", "d"}});
  ASSERT_TRUE(install_game(environment, request(url)));
  const std::filesystem::path game = install_folder() / "Game.exe";
  // Game.exe becomes a recording program. A .hold file is written beside it before the launch and
  // removed before waiting for it.
  testing::place_recording_program(game);
  write_text(testing::with_suffix(game, ".hold"), "");
  Result<LaunchedGame> launched = launch_game(environment, "star-miner");
  ASSERT_TRUE(launched) << launched.error();

  // Both the update and the uninstall are refused with their own messages, and the game's files
  // stay.
  const Result<InstalledGame> refused = install_game(environment, request(url));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Fermez le jeu avant de le mettre à jour.");
  const Status kept = uninstall_game(environment, "star-miner", true);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "Fermez le jeu avant de le désinstaller.");
  EXPECT_TRUE(std::filesystem::exists(install_folder() / "data.bin"));

  std::filesystem::remove(testing::with_suffix(game, ".hold"));
  // Once the program has ended, the same install succeeds and restores the build's Game.exe
  // content "1" over the recording program.
  launched->program.wait({});
  EXPECT_TRUE(install_game(environment, request(url)));
  EXPECT_EQ(read_text(game), "1");
}

}  // namespace
}  // namespace kivora::games
