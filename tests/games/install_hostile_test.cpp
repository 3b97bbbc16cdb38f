// Installing under hostile archives and servers, interruptions and competition: zip bombs,
// downloads cut short and resumed, servers that ignore ranges or change the build, builds that
// are not the expected bytes, progress, cancellation, leftovers of killed installs, and two
// installers at once. Every server is a real one on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "games/install.h"
#include "games/install_area.h"
#include "games/registry.h"
#include "games/registry_format.h"
#include "games/resume.h"
#include "platform/file_lock.h"
#include "platform/sha256.h"
#include "platform_expectations.h"
#include "support/build_server.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace kivora::games {
namespace {

using testing::Build;
using testing::local_record;
using testing::make_raw_zip;
using testing::make_zip;
using testing::RawEntry;
using testing::read_text;
using testing::write_text;

std::vector<std::string> files_below(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) {
      files.push_back(entry.path().lexically_relative(folder).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::string sha256_of(std::string_view bytes) {
  platform::Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

class HostileInstallTest : public ::testing::Test {
 protected:
  HostileInstallTest() { environment.stall_timeout = std::chrono::seconds(30); }

  // A build of two incompressible files, about `size` bytes in all.
  std::string game_archive(unsigned seed, std::size_t size = 800'000) {
    return make_zip({{"Game.exe", random_bytes(size / 2, seed)},
                     {"data/level.bin", random_bytes(size / 2, seed + 1)}},
                    root / "scratch.zip");
  }

  Result<InstalledGame> install(const std::string& url, const std::string& slug = "star-miner",
                                const std::string& sha256 = "",
                                const InstallControl& control = {}) {
    return install_game(environment, {url, slug, "Star Miner", "1.0", "g-1", "", sha256}, control);
  }

  std::filesystem::path games() const { return std::filesystem::absolute(root / "data" / "games"); }

  // What installations keep in their work area, lock files aside.
  std::vector<std::string> work_files() const {
    std::vector<std::string> files = files_below(games() / ".install");
    std::erase_if(files, [](const std::string& file) { return file.ends_with(".lock"); });
    return files;
  }

  // Installs a first version of the game, the one every failure below must leave in place.
  void install_first_version(const std::string& slug = "star-miner") {
    const std::string url =
        server.serve(slug + "-v1.zip", {.body = make_zip({{"Game.exe", "v1"}}, root / "v1.zip")});
    ASSERT_TRUE(install(url, slug));
    registry_before = read_text(root / "data/installed-games.json");
  }
  void expect_first_version(const std::string& context, const std::string& slug = "star-miner") {
    EXPECT_EQ(files_below(games() / slug), std::vector<std::string>{"Game.exe"}) << context;
    EXPECT_TRUE(read_text(games() / slug / "Game.exe") == "v1") << context;
    EXPECT_EQ(read_text(root / "data/installed-games.json"), registry_before) << context;
  }

  testing::TempFolder root;
  testing::BuildServer server;
  Environment environment =
      Environment::with_folders(root / "data", root / "Desktop", server.origin());
  testing::DesktopShortcuts shortcuts{root / "Desktop"};
  std::string registry_before;
};

TEST_F(HostileInstallTest, ZipBombsAreRefusedBeforeTheyFillTheDisk) {
  install_first_version();
  const std::string invalid = "Archive ZIP invalide : ";
  const std::string zeros(5 << 20, '\0');
  const RawEntry inner{"inner.bin", std::string(50'000, 'i')};
  const struct {
    std::string name;
    std::vector<RawEntry> entries;
    std::string error;
  } cases[] = {
      // Three directory records naming one entry's data: each would unpack it again.
      {"shared",
       {{"a.bin", zeros, 0, false, true},
        {"b.bin", zeros, 0, false, true, std::nullopt, 0},
        {"Game.exe", zeros, 0, false, true, std::nullopt, 0}},
       invalid + "des entrées se chevauchent ou partagent les mêmes données."},
      // An entry whose data holds another entry's local record.
      {"nested",
       {{"outer.bin", local_record(inner)},
        {inner.name, inner.content, 0, false, false, std::nullopt, 30 + 9},
        {"Game.exe", "x"}},
       invalid + "des entrées se chevauchent ou partagent les mêmes données."},
      // 5 MiB behind a record that declares 1,000 bytes (its checksum is the real data's).
      {"more-than-declared",
       {{"Game.exe", "x"}, {"small.bin", zeros, 0, false, true, 1000}},
       invalid + "une entrée dépasse la taille déclarée."},
      // Sizes no disk holds, declared through ZIP64.
      {"beyond-free-space",
       {{"Game.exe", "x"}, {"huge.bin", "h", 0, false, false, std::uint64_t{1} << 60}},
       "Espace disque insuffisant pour installer ce jeu."},
  };
  for (const auto& c : cases) {
    const std::string archive = make_raw_zip(c.entries);
    ASSERT_LT(archive.size(), 100'000U) << c.name << ": a small archive";
    const Result<InstalledGame> installed =
        install(server.serve(c.name + ".zip", {.body = archive}));
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    expect_first_version(c.name);
    EXPECT_EQ(work_files(), std::vector<std::string>{}) << c.name;
  }
  // The same archives installed fresh leave no folder at all.
  const Result<InstalledGame> fresh =
      install(server.serve("shared-again.zip", {.body = make_raw_zip(cases[0].entries)}), "fresh");
  ASSERT_FALSE(fresh);
  EXPECT_FALSE(std::filesystem::exists(games() / "fresh"));
}

// Slugs that reduce to an installed game's key (or name its folder on Windows) must not let
// another game take its folder, shortcut and entry; the same game still updates in place.
TEST_F(HostileInstallTest, AnotherGameNeverTakesAnInstalledGamesPlace) {
  install_first_version();
  const std::string url =
      server.serve("intruder.zip", {.body = make_zip({{"Game.exe", "intruder"}}, root / "i.zip")});
  const std::size_t requests_before = server.requests().size();
  const struct {
    std::string slug;
    std::string game_id;
  } intruders[] = {
      {"../star-miner", "g-2"},      // the same slug, another game
      {"../star-miner", "g-2"},      // a slug that reduces to the same key
      {"Star-Miner", "g-2"},         // the same folder where names ignore case
      {"star-miner", ""},            // a game without identifier
      {"star-miner\u00e0", "g-1x"},  // a character dropped from the key
  };
  for (const auto& intruder : intruders) {
    const std::string context = intruder.slug + " / " + intruder.game_id;
    const Result<InstalledGame> installed =
        install_game(environment, {url, intruder.slug, "Intrus", "6.6", intruder.game_id, "", ""});
    ASSERT_FALSE(installed) << context;
    EXPECT_EQ(installed.error(),
              "Un autre jeu est déjà installé sous ce nom : désinstallez-le d'abord.")
        << context;
    expect_first_version(context);
    EXPECT_TRUE(shortcuts.made_for("Star Miner")) << context;
    EXPECT_FALSE(shortcuts.made_for("Intrus")) << context;
    EXPECT_EQ(work_files(), std::vector<std::string>{}) << context;
  }
  EXPECT_EQ(server.requests().size(), requests_before) << "refused before any download";

  // The same game installs over itself, and another game under a key of its own.
  ASSERT_TRUE(install(url));
  EXPECT_EQ(read_text(games() / "star-miner" / "Game.exe"), "intruder");
  const Result<InstalledGame> other =
      install_game(environment, {url, "star-miner-2", "Intrus", "6.6", "g-2", "", ""});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(read_installed_games(environment)->size(), 2U);
}

TEST_F(HostileInstallTest, ACutDownloadResumesWithARangeRequest) {
  const std::string v1 = game_archive(1);
  const std::string v2 = game_archive(2);
  const std::uint64_t half = v1.size() / 2;
  const std::string date = "Wed, 21 Oct 2026 07:28:00 GMT";
  const struct {
    std::string name;
    Build build;
    std::function<void(testing::BuildServer&, const std::string&)> between;  // after the cut
    std::string expected_range;     // of the second request; empty: none
    std::string expected_if_range;  // of the second request
    int requests;                   // in all, for both installations
    std::string installed;          // the archive whose files end up installed
  } cases[] = {
      {"etag",
       {.body = v1, .etag = "\"v1\""},
       nullptr,
       "bytes=" + std::to_string(half) + "-",
       "\"v1\"",
       2,
       v1},
      {"last-modified",
       {.body = v1, .last_modified = date},
       nullptr,
       "bytes=" + std::to_string(half) + "-",
       date,
       2,
       v1},
      // The server answers the range with the whole archive: the download starts over.
      {"range-ignored",
       {.body = v1, .etag = "\"v1\"", .honour_ranges = false},
       nullptr,
       "bytes=" + std::to_string(half) + "-",
       "\"v1\"",
       2,
       v1},
      // A new build under the same name: If-Range no longer matches, the new build comes whole.
      {"build-changed",
       {.body = v1, .etag = "\"v1\""},
       [&](testing::BuildServer& server, const std::string& name) {
         server.update(name, [&](Build& build) {
           build.body = v2;
           build.etag = "\"v2\"";
         });
       },
       "bytes=" + std::to_string(half) + "-",
       "\"v1\"",
       2,
       v2},
      // A range answer that does not start where the kept part ends: asked again, whole.
      {"wrong-range",
       {.body = v1, .etag = "\"v1\"", .wrong_range_start = 0},
       nullptr,
       "bytes=" + std::to_string(half) + "-",
       "\"v1\"",
       3,
       v1},
      // A weak validator cannot vouch for bytes: nothing is kept, nothing is resumed.
      {"weak-etag", {.body = v1, .etag = "W/\"v1\""}, nullptr, "", "", 2, v1},
  };
  for (const auto& c : cases) {
    Build build = c.build;
    build.drops = 1;
    build.drop_after = half;
    const std::string name = c.name + ".zip";
    const std::string first_url = server.serve(name, build);
    const std::size_t before = server.requests().size();

    const Result<InstalledGame> cut = install(first_url, c.name);
    ASSERT_FALSE(cut) << c.name;
    EXPECT_TRUE(cut.error().starts_with(testing::cut_transfer_prefix))
        << c.name << ": " << cut.error();
    EXPECT_FALSE(std::filesystem::exists(games() / c.name)) << c.name;
    const std::vector<std::string> kept =
        c.name == "weak-etag" ? std::vector<std::string>{}
                              : std::vector<std::string>{c.name + "/download/archive.json",
                                                         c.name + "/download/archive.zip"};
    EXPECT_EQ(work_files(), kept) << c.name;

    if (c.between) c.between(server, name);
    const Result<InstalledGame> resumed =
        install(server.address(name), c.name, sha256_of(c.installed));
    ASSERT_TRUE(resumed) << c.name << ": " << resumed.error();

    std::vector<testing::SeenRequest> requests = server.requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.requests)) << c.name;
    EXPECT_EQ(requests[0].range, "") << c.name;
    EXPECT_EQ(requests[1].range, c.expected_range) << c.name;
    EXPECT_EQ(requests[1].if_range, c.expected_if_range) << c.name;
    if (c.requests == 3) {
      EXPECT_EQ(requests[2].range, "") << c.name;
    }
    // The files are those of the expected archive, byte for byte (its hash was checked too).
    const std::string expected_exe =
        c.installed == v1 ? random_bytes(400'000, 1) : random_bytes(400'000, 2);
    EXPECT_TRUE(read_text(games() / c.name / "Game.exe") == expected_exe) << c.name;
    EXPECT_EQ(work_files(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(HostileInstallTest, AHashMismatchUnpacksNothing) {
  install_first_version();
  // Unpacking this archive would fail on its damaged entry: the hash is refused before that.
  const std::string damaged = make_raw_zip({{"Game.exe", "x", 0, true}});
  const std::string good = game_archive(3, 2000);
  const std::string mismatch = "Archive corrompue : empreinte inattendue.";
  const struct {
    std::string name;
    std::string served;
    std::string sha256;
    std::string error;  // empty: installed
  } cases[] = {
      {"other-bytes", damaged, sha256_of(good), mismatch},
      {"not-hex", good, "not a digest", mismatch},
      {"none", damaged, "", "CRC error"},
      {"upper-case", good,
       [&] {
         std::string upper = sha256_of(good);
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(),
       ""},
  };
  for (const auto& c : cases) {
    const Result<InstalledGame> installed = install(
        server.serve(c.name + ".zip", {.body = c.served, .etag = "\"e\""}), "star-miner", c.sha256);
    if (c.error.empty()) {
      ASSERT_TRUE(installed) << c.name << ": " << installed.error();
      EXPECT_TRUE(read_text(games() / "star-miner/Game.exe") == random_bytes(1000, 3));
      continue;
    }
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    expect_first_version(c.name);
    EXPECT_EQ(work_files(), std::vector<std::string>{}) << c.name << ": not kept for resuming";
  }
}

// A kept part that was damaged on disk cannot slip into an installation: the hash of the whole
// archive, kept part included, must match.
TEST_F(HostileInstallTest, AResumedDownloadIsHashedWhole) {
  const std::string archive = game_archive(4);
  const std::uint64_t half = archive.size() / 2;
  const std::string url =
      server.serve("b.zip", {.body = archive, .etag = "\"b\"", .drops = 1, .drop_after = half});
  ASSERT_FALSE(install(url, "b", sha256_of(archive)));
  const std::filesystem::path kept = games() / ".install/b/download/archive.zip";
  std::string bytes = read_text(kept);
  ASSERT_EQ(bytes.size(), half);
  bytes[100] ^= 0x55;
  write_text(kept, bytes);

  const Result<InstalledGame> resumed = install(server.address("b.zip"), "b", sha256_of(archive));
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "Archive corrompue : empreinte inattendue.");
  EXPECT_EQ(server.requests().back().range, "bytes=" + std::to_string(half) + "-");
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  // With nothing kept, the next installation fetches the archive whole and succeeds.
  ASSERT_TRUE(install(server.address("b.zip"), "b", sha256_of(archive)));
  EXPECT_EQ(server.requests().back().range, "");
}

TEST_F(HostileInstallTest, ProgressComesInOrderAndEndsAtTheWhole) {
  const std::string archive = make_zip({{"Game.exe", random_bytes(300'000, 5)},
                                        {"a/", ""},
                                        {"a/b.bin", random_bytes(300'000, 6)},
                                        {"c.txt", std::string(100'000, 'c')}},
                                       root / "p.zip");
  // About 1.5 s of download in small pieces, resumed from the middle.
  const std::uint64_t half = archive.size() / 2;
  ASSERT_FALSE(install(
      server.serve("p.zip", {.body = archive, .etag = "\"p\"", .drops = 1, .drop_after = half}),
      "p"));
  server.update("p.zip", [](Build& build) {
    build.piece = 4096;
    build.pause = std::chrono::milliseconds(20);
  });
  const std::string url = server.address("p.zip");

  std::vector<InstallProgress> reports;
  const auto started = std::chrono::steady_clock::now();
  const Result<InstalledGame> installed =
      install(url, "p", "", {.progress = [&](const InstallProgress& p) { reports.push_back(p); }});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(installed) << installed.error();

  using Phase = InstallProgress::Phase;
  const auto first_unpack = std::find_if(reports.begin(), reports.end(),
                                         [](const auto& p) { return p.phase == Phase::unpack; });
  const std::vector<InstallProgress> download(reports.begin(), first_unpack);
  const std::vector<InstallProgress> unpack(first_unpack, reports.end());
  ASSERT_GE(download.size(), 3U);
  ASSERT_GE(unpack.size(), 2U);
  EXPECT_EQ(download.front(), (InstallProgress{Phase::download, half, archive.size()}))
      << "the resumed part counts from the start";
  EXPECT_EQ(download.back(), (InstallProgress{Phase::download, archive.size(), archive.size()}));
  EXPECT_EQ(unpack.front(), (InstallProgress{Phase::unpack, 0, 4}));
  EXPECT_EQ(unpack.back(), (InstallProgress{Phase::unpack, 4, 4}));
  for (const auto* phase : {&download, &unpack}) {
    for (std::size_t i = 1; i < phase->size(); ++i) {
      EXPECT_LT((*phase)[i - 1].done, (*phase)[i].done) << i;
      EXPECT_EQ((*phase)[i].phase, (*phase)[0].phase);
    }
  }
  EXPECT_EQ(percent_of(download.back()), 100U);
  EXPECT_EQ(percent_of(unpack.back()), 100U);
  // At most about ten a second, besides the first and last of each phase.
  EXPECT_LE(reports.size(), static_cast<std::size_t>(seconds * 10) + 4) << seconds << " s";
}

TEST_F(HostileInstallTest, ACancelledInstallStopsAtOnceAndKeepsTheOldOne) {
  install_first_version();
  const std::string archive = game_archive(7);
  const std::string url = server.serve(
      "slow.zip",
      {.body = archive, .etag = "\"s\"", .honour_ranges = false, .stall_after = archive.size() / 3});

  // While the transfer waits for bytes that do not come.
  std::stop_source stop;
  std::optional<Result<InstalledGame>> outcome;
  std::thread installing(
      [&] { outcome.emplace(install(url, "star-miner", "", {.stop = stop.get_token()})); });
  const std::filesystem::path arriving = games() / ".install/star-miner/download/archive.zip";
  for (std::error_code missing;
       std::filesystem::file_size(arriving, missing) < archive.size() / 3 || missing;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the transfer is now idle
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  installing.join();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, std::chrono::seconds(1));
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), "Installation annulée.");
  expect_first_version("during the download");
  EXPECT_EQ(work_files(), std::vector<std::string>{}) << "a cancelled download is not kept";
  server.release_stalls();

  // While unpacking: the listener stops it at the first report of the unpacking.
  std::stop_source unpacking;
  const Result<InstalledGame> stopped =
      install(server.serve("fast.zip", {.body = archive}), "star-miner", "",
              {.stop = unpacking.get_token(), .progress = [&](const InstallProgress& p) {
                 if (p.phase == InstallProgress::Phase::unpack) unpacking.request_stop();
               }});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Installation annulée.");
  expect_first_version("while unpacking");
  EXPECT_EQ(work_files(), std::vector<std::string>{});

  // While waiting for another installation of the game (here: its lock, held by the test).
  const InstallArea area(games());
  Result<platform::FileLock> held = platform::FileLock::acquire(area.lock_file("star-miner"));
  ASSERT_TRUE(held);
  std::stop_source waiting;
  std::thread waiter(
      [&] { outcome.emplace(install(url, "star-miner", "", {.stop = waiting.get_token()})); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  waiting.request_stop();
  waiter.join();
  EXPECT_EQ(outcome->error(), "Installation annulée.");
  expect_first_version("waiting for the lock");
}

TEST_F(HostileInstallTest, LeftoversOfKilledInstallsGoAtTheNextStart) {
  const std::filesystem::path area = games() / ".install";
  const auto fresh_download = [&](const std::string& key) {
    write_text(area / key / "download/archive.zip", "PK partial");
    write_text(area / key / "download/archive.json",
               format_resume_record({"http://x:80/storage/v1/object/sign/b/" + key, "\"e\"", 100}));
  };
  // a: killed while unpacking.
  write_text(area / "a/staging/Game.exe", "x");
  write_text(area / "a/unpacked/3", "x");
  write_text(area / "a/download/archive.zip", "PK whole");
  // b: killed between the two renames of the swap: its previous installation comes back.
  write_text(area / "b/previous/Game.exe", "b1");
  // c: killed after the swap: the new installation stays, the previous one goes.
  write_text(area / "c/previous/Game.exe", "c1");
  write_text(games() / "c/Game.exe", "c2");
  // d, e: downloads cut short, one recent and one too old to resume.
  fresh_download("d");
  fresh_download("e");
  std::filesystem::last_write_time(area / "e/download/archive.zip",
                                   std::filesystem::file_time_type::clock::now() -
                                       kept_download_lifetime - std::chrono::hours(1));
  // f: an installation running in another process right now (its lock is held).
  write_text(area / "f/staging/Game.exe", "f");
  Result<platform::FileLock> f_lock = platform::FileLock::acquire(area / "f.lock");
  ASSERT_TRUE(f_lock);
  // A work folder of an earlier version of the program.
  write_text(games() / ".download-z-123-0/archive.zip", "PK old");

  ASSERT_TRUE(
      install(server.serve("z.zip", {.body = make_zip({{"Game.exe", "z"}}, root / "z.zip")}), "z"));

  EXPECT_EQ(work_files(),
            (std::vector<std::string>{"d/download/archive.json", "d/download/archive.zip",
                                      "f/staging/Game.exe"}));
  EXPECT_EQ(read_text(games() / "b/Game.exe"), "b1");
  EXPECT_EQ(files_below(games() / "c"), std::vector<std::string>{"Game.exe"});
  EXPECT_EQ(read_text(games() / "c/Game.exe"), "c2");
  EXPECT_FALSE(std::filesystem::exists(games() / ".download-z-123-0"));
  EXPECT_FALSE(std::filesystem::exists(area / "a"));
  EXPECT_FALSE(std::filesystem::exists(area / "e"));
}

// The registry is changed under a lock that every process takes: a change made by another
// process while an installation runs survives it.
TEST_F(HostileInstallTest, TheRegistryUpdateWaitsForTheLockAndKeepsOtherChanges) {
  const InstalledGame elsewhere{"g-2",
                                "other",
                                "Other",
                                "2",
                                (games() / "other").string(),
                                (games() / "other/O.exe").string(),
                                ""};
  ASSERT_TRUE(write_installed_games(environment, {}));
  std::optional<platform::FileLock> lock;
  {
    Result<platform::FileLock> taken =
        platform::FileLock::acquire(root / "data/installed-games.lock");
    ASSERT_TRUE(taken);
    lock.emplace(std::move(*taken));
  }

  std::optional<Result<InstalledGame>> outcome;
  std::thread installing([&] {
    outcome.emplace(install(
        server.serve("r.zip", {.body = make_zip({{"Game.exe", "r"}}, root / "r.zip")}), "r"));
  });
  // The game is in place, the shortcut made; the registry waits for the lock.
  while (!shortcuts.made_for("Star Miner")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(outcome.has_value());
  // Another process records its game meanwhile, holding the lock.
  ASSERT_TRUE(write_installed_games(environment, {elsewhere}));
  lock.reset();
  installing.join();
  ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "");
  auto recorded = read_installed_games(environment);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(*recorded, (std::vector<InstalledGame>{elsewhere, **outcome}));
}

}  // namespace
}  // namespace kivora::games
