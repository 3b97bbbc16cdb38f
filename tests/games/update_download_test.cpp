// Updates that fetch only what changed, from a loopback server that counts the bytes it serves.

#include "games/update_download.h"

#include <random>

#include <gtest/gtest.h>

#include "games/install.h"
#include "games/installed_files.h"
#include "games/registry.h"
#include "platform_expectations.h"
#include "support/build_server.h"
#include "support/files.h"
#include "support/release_manifest.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace kivora::games {
namespace {

using testing::make_zip;
using testing::manifest_of;
using testing::sha256_hex;
using testing::read_text;
using testing::write_text;
using testing::ZipEntry;

// Bytes that do not compress, so that an entry's size on the wire is its size.
std::string noise(std::size_t size, unsigned seed) {
  // The generator is seeded, so the same seed always gives the same bytes: an unchanged pack is
  // byte for byte the one of the earlier build, and a new seed gives a changed pack of the same
  // size. Only the low byte of each draw is kept.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Filled by release(): the entries, the archive made of them, and the manifest computed from the
// same entries.
struct Release {
  std::vector<ZipEntry> entries;
  std::string archive;
  std::string manifest;  // as the page passes it
};

// The game's first build: a program, a config it ships, and twenty packs of 100 kB.
std::vector<ZipEntry> first_build() {
  // The folder entry sits at index 2, so pack i is always at index 3 + i; second_build and the
  // tests count on that offset.
  std::vector<ZipEntry> entries = {{"Game.exe", "program v1"},
                                   {"config.ini", "volume=5\n"},
                                   {"data/", ""}};
  for (unsigned i = 0; i < 20; ++i) {
    entries.push_back({"data/pack" + std::to_string(i) + ".bin", noise(100'000, i)});
  }
  return entries;
}

// Each test gets its own temporary root, loopback server and environment. The members are built in
// declaration order, and `environment` reads `root` and `server`, so those two must stay declared
// above it.
class UpdateDownloadTest : public ::testing::Test {
 protected:
  Release release(std::vector<ZipEntry> entries) {
    Release made{std::move(entries), {}, {}};
    // make_zip removes the scratch file first, so each call rebuilds scratch.zip from scratch and
    // returns its bytes.
    made.archive = make_zip(made.entries, root / "scratch.zip");
    made.manifest = manifest_of(made.entries);
    return made;
  }

  // Publishes `made` as the build named `name` and answers a signed address of it.
  std::string publish(const std::string& name, const Release& made, bool honour_ranges = true) {
    // The validator is the first 16 hex digits of the archive's SHA-256, so publishing the same
    // release again gives the same validator, while any other bytes give another.
    return server.serve(name, {.body = made.archive,
                               .etag = "\"" + sha256_hex(made.archive).substr(0, 16) + "\"",
                               .honour_ranges = honour_ranges});
  }

  InstallRequest request(const std::string& url, const Release& made, bool with_manifest,
                         const std::string& version = "1.1") const {
    InstallRequest asked{url, "star-miner", "Star Miner", version, "g-42", ""};
    // Without the manifest the whole-archive digest is left empty too, so an update can only
    // compare entries by size and CRC-32.
    asked.sha256 = with_manifest ? sha256_hex(made.archive) : std::string();
    if (with_manifest) {
      asked.manifest = made.manifest;
      asked.manifest_sha256 = sha256_hex(made.manifest);
    }
    return asked;
  }

  // Installs the first build, and the game writes a save and changes its config.
  void install_first(bool with_manifest) {
    // The first build is version "1.0". After it is installed, a save appears that no build holds
    // and config.ini changes, so an update must keep the former and put the build's config back.
    const Release first = release(first_build());
    const Result<InstalledGame> installed =
        install_game(environment, request(publish("v1.zip", first), first, with_manifest, "1.0"));
    ASSERT_TRUE(installed) << installed.error();
    write_text(folder() / "saves/slot1.sav", "level 7");
    write_text(folder() / "config.ini", "volume=9\n");
  }

  Result<InstalledGame> update(const std::string& url, const Release& made, bool with_manifest) {
    // The bytes of one installation are the difference of the server's counter before and after
    // it, kept in `served`; only download-phase reports are stored in `last_download`.
    const std::uint64_t before = server.bytes_served();
    InstallControl control;
    control.progress = [&](const InstallProgress& progress) {
      if (progress.phase == InstallProgress::Phase::download) last_download = progress;
    };
    Result<InstalledGame> done =
        install_game(environment, request(url, made, with_manifest), control);
    served = server.bytes_served() - before;
    return done;
  }

  std::filesystem::path folder() const {
    return std::filesystem::absolute(root / "data/games/star-miner");
  }

  // Every file of the installed game with its content.
  std::map<std::string, std::string> installed_files() const {
    std::map<std::string, std::string> files;
    // Keys are relative and use '/', so they compare equal to ZIP entry names such as
    // "data/pack3.bin"; folders are not listed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder())) {
      if (entry.is_regular_file()) {
        files[entry.path().lexically_relative(folder()).generic_string()] =
            read_text(entry.path());
      }
    }
    return files;
  }

  // Folder entries (names ending in '/') are left out, so the map compares directly with
  // installed_files().
  static std::map<std::string, std::string> files_of(const std::vector<ZipEntry>& entries) {
    std::map<std::string, std::string> files;
    for (const ZipEntry& entry : entries) {
      if (!entry.name.ends_with('/')) files[entry.name] = entry.content;
    }
    return files;
  }

  testing::TempFolder root;
  testing::BuildServer server;
  Environment environment =
      Environment::with_folders(root / "data", root / "Desktop", server.origin());
  testing::DesktopShortcuts shortcuts{root / "Desktop"};
  std::uint64_t served = 0;
  std::optional<InstallProgress> last_download;
};

// The second build: two packs changed, one gone, one new; the rest as it was.
std::vector<ZipEntry> second_build() {
  // Against the first build: the program changes, pack3 and pack7 get new seeds, pack19 (index 22)
  // is erased and pack20 is appended, which then lands at index 22.
  std::vector<ZipEntry> entries = first_build();
  entries[0].content = "program v2";
  entries[3 + 3].content = noise(100'000, 103);
  entries[3 + 7].content = noise(100'000, 107);
  entries.erase(entries.begin() + 3 + 19);
  entries.push_back({"data/pack20.bin", noise(100'000, 20)});
  return entries;
}

TEST_F(UpdateDownloadTest, AnUpdateFetchesOnlyTheEntriesThatChangedAndKeepsThePlayersFiles) {
  for (const bool with_manifest : {true, false}) {
    SCOPED_TRACE(with_manifest ? "with the release's manifest" : "by size and CRC-32");
    // Each pass starts without any installation, so the second pass does not update over the first
    // pass's result.
    std::filesystem::remove_all(root / "data");
    install_first(with_manifest);
    const Release second = release(second_build());
    const Result<InstalledGame> updated =
        update(publish("v2.zip", second), second, with_manifest);
    ASSERT_TRUE(updated) << updated.error();

    // Three packs, the program, the config the game changed (its build's version comes back),
    // the archive's end and a few headers: a small part of the 2 MB archive.
    EXPECT_GT(served, 300'000U);
    // At least the three 100 kB packs of noise must travel; above that, 70,000 bytes are allowed
    // for the archive's end and directory, and 64,000 for headers and the small entries.
    EXPECT_LT(served, 300'000U + 70'000U + 64'000U);
    // The second archive holds 21 packs of 100 kB, about 2.1 MB, so this bounds the transfer to
    // under a quarter of it.
    EXPECT_LT(served * 4, second.archive.size());
    ASSERT_TRUE(last_download);
    // The last download report must be complete, and its total can only count bytes that were
    // actually served.
    EXPECT_EQ(last_download->done, *last_download->total);
    EXPECT_LE(*last_download->total, served);

    // files_of(second.entries) has no pack19.bin and has the build's config.ini, so equality also
    // checks that the removed pack was deleted and that the player's config was replaced.
    std::map<std::string, std::string> expected = files_of(second.entries);
    expected["saves/slot1.sav"] = "level 7";
    EXPECT_EQ(installed_files(), expected);
    EXPECT_EQ(updated->version, "1.1");
    EXPECT_FALSE(std::filesystem::exists(root / "data/games/.install/star-miner"));

    // The record of the build is the new one: a second update of the same build fetches nothing
    // but the archive's end and directory.
    const Result<InstalledGame> again = update(publish("v2.zip", second), second, with_manifest);
    ASSERT_TRUE(again) << again.error();
    // With the record from the first update, nothing differs: only the end and directory travel,
    // under the 70,000 bytes allowed for them.
    EXPECT_LT(served, 70'000U);
    EXPECT_EQ(installed_files(), expected);
  }
}

// Forty packs of 250 kB make an archive of about 10 MB; reinstalling the same build must fetch
// less than 1% of it, about 100 kB.
TEST_F(UpdateDownloadTest, NothingChangedFetchesUnderOnePercentOfTheArchive) {
  std::vector<ZipEntry> entries = {{"Game.exe", "program"}};
  for (unsigned i = 0; i < 40; ++i) {
    entries.push_back({"pack" + std::to_string(i) + ".bin", noise(250'000, 300 + i)});
  }
  const Release build = release(entries);
  ASSERT_TRUE(install_game(environment, request(publish("b.zip", build), build, true, "1.0")));
  const Result<InstalledGame> updated = update(server.address("b.zip"), build, true);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_LT(served * 100, build.archive.size());
  EXPECT_EQ(installed_files(), files_of(build.entries));
}

TEST_F(UpdateDownloadTest, AnUpdateCutHalfWayGoesOnFromWhatItHeld) {
  install_first(true);
  std::vector<ZipEntry> entries = first_build();
  // All twenty packs get new seeds, so about 2 MB must travel, and the cut at byte 1,000,000 falls
  // partway through.
  for (unsigned i = 0; i < 20; ++i) entries[3 + i].content = noise(100'000, 500 + i);
  const Release second = release(entries);
  const std::string url = publish("v2.zip", second);
  server.update("v2.zip", [&](testing::Build& build) { build.drop_at_byte = 1'000'000; });

  const Result<InstalledGame> cut = update(url, second, true);
  ASSERT_FALSE(cut);
  // Kept aside because the next update() overwrites `served`.
  const std::uint64_t served_before_cut = served;
  // The first installation is whole, and the bytes received wait for the next attempt.
  EXPECT_EQ(read_text(folder() / "Game.exe"), "program v1");
  EXPECT_EQ(read_text(folder() / "saves/slot1.sav"), "level 7");
  EXPECT_TRUE(holds_resumable_changes(root / "data/games/.install/star-miner/download"));

  const Result<InstalledGame> resumed = update(server.address("v2.zip"), second, true);
  ASSERT_TRUE(resumed) << resumed.error();
  // Twenty changed packs travel once, with the archive's end asked twice and the pieces under
  // way at the cut asked again from where they stopped.
  EXPECT_LT(served_before_cut + served, 2'000'000U + 2 * 70'000U + 64'000U);
  std::map<std::string, std::string> expected = files_of(second.entries);
  expected["saves/slot1.sav"] = "level 7";
  EXPECT_EQ(installed_files(), expected);
}

TEST_F(UpdateDownloadTest, ACancelledUpdateStopsAtOnceAndKeepsNothing) {
  install_first(true);
  std::vector<ZipEntry> entries = first_build();
  for (unsigned i = 0; i < 20; ++i) entries[3 + i].content = noise(100'000, 700 + i);
  const Release second = release(entries);
  // The archive's end comes whole; the entries' answers wait after their first bytes.
  const std::string url = server.serve(
      "v2.zip", {.body = second.archive, .etag = "\"v2\"", .stall_after = 70'000});

  std::stop_source stop;
  // The worker thread writes this, and it is read only after join(), which orders the write before
  // the read.
  std::optional<Result<InstalledGame>> outcome;
  std::thread updating([&] {
    outcome.emplace(
        install_game(environment, request(url, second, true), {.stop = stop.get_token()}));
  });
  while (server.stalled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  updating.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  // The stalls are released only after join(), so the installation must have ended while the
  // server still held its answers; the one-second bound above measures that.
  server.release_stalls();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), "Installation annulée.");
  EXPECT_EQ(read_text(folder() / "Game.exe"), "program v1");
  EXPECT_EQ(read_text(folder() / "saves/slot1.sav"), "level 7");
  // Unlike the cut, a cancel leaves no staging folder to resume from.
  EXPECT_FALSE(std::filesystem::exists(root / "data/games/.install/star-miner"));
}

TEST_F(UpdateDownloadTest, ATamperedEntryOrManifestIsRefusedAndTheOldInstallationStays) {
  install_first(true);
  const Release honest = release(second_build());
  std::vector<ZipEntry> tampered_entries = second_build();
  // Same size as the honest pack3 but other bytes, so the entry differs from the manifest only in
  // its checksum.
  tampered_entries[3 + 3].content = noise(100'000, 666);  // same size, its own CRC-32
  const Release tampered = release(tampered_entries);
  const std::map<std::string, std::string> before = installed_files();

  const struct {
    std::string name;
    std::string archive;
    std::string manifest;
    std::string manifest_sha256;
  } cases[] = {
      {"an entry that is not the manifest's", tampered.archive, honest.manifest,
       sha256_hex(honest.manifest)},
      {"a manifest that is not the release's", honest.archive, tampered.manifest,
       sha256_hex(honest.manifest)},
      {"an archive with an entry the manifest does not list", honest.archive,
       manifest_of({honest.entries.begin(), honest.entries.end() - 1}),
       sha256_hex(manifest_of({honest.entries.begin(), honest.entries.end() - 1}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server.serve("bad.zip", {.body = c.archive, .etag = "\"bad\""});
    InstallRequest asked{url, "star-miner", "Star Miner", "1.1", "g-42", ""};
    asked.manifest = c.manifest;
    asked.manifest_sha256 = c.manifest_sha256;
    const Result<InstalledGame> refused = install_game(environment, asked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Archive corrompue : empreinte inattendue.");
    EXPECT_EQ(installed_files(), before);
    EXPECT_FALSE(holds_resumable_changes(root / "data/games/.install/star-miner/download"));
  }
}

// The cases are a server that ignores ranges, a digest with no manifest, and an installation whose
// build record was removed; in each, the served bytes must reach at least the archive's full size.
TEST_F(UpdateDownloadTest, TheWholeArchiveTravelsWhenOnlyItCanBeChecked) {
  const Release second = release(second_build());
  const struct {
    std::string name;
    bool honour_ranges;
    bool with_manifest;
    bool with_sha256;
    bool forget_record;
  } cases[] = {
      {"a server without ranges", false, true, true, false},
      {"a digest without a manifest", true, false, true, false},
      {"a game installed before its build was recorded", true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root / "data");
    install_first(true);
    if (c.forget_record) {
      ASSERT_TRUE(remove_installed_files(environment, "star-miner"));
    }
    InstallRequest asked = request(publish("v2.zip", second, c.honour_ranges), second,
                                   c.with_manifest);
    // For the case without a manifest, request() left sha256 empty; this puts the whole-archive
    // digest back alone.
    if (c.with_sha256) asked.sha256 = sha256_hex(second.archive);
    const std::uint64_t before = server.bytes_served();
    const Result<InstalledGame> updated = install_game(environment, asked);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_GE(server.bytes_served() - before, second.archive.size());
    EXPECT_EQ(read_text(folder() / "data/pack3.bin"), second.entries[3 + 3].content);
    EXPECT_EQ(read_text(folder() / "saves/slot1.sav"), "level 7");
  }
}

TEST(HeldRanges, MergeAndFindWhatIsMissing) {
  using R = std::vector<HeldRange>;
  // Ranges are half-open: {40,40} is empty and dropped, {10,20} and {18,30} overlap into {10,30},
  // {0,5} and {5,8} touch into {0,8}, and unsorted input comes out sorted. The second argument is
  // an allowed gap: with 4, {0,5} and {9,12} (gap 4) join into {0,12}, while {20,25} (gap 8) stays
  // apart.
  EXPECT_EQ(merge_ranges({{10, 20}, {0, 5}, {18, 30}, {40, 40}}, 0), (R{{0, 5}, {10, 30}}));
  EXPECT_EQ(merge_ranges({{0, 5}, {5, 8}}, 0), (R{{0, 8}}));
  EXPECT_EQ(merge_ranges({{0, 5}, {9, 12}, {20, 25}}, 4), (R{{0, 12}, {20, 25}}));

  const struct {
    R wanted;
    R held;
    R missing;
  } cases[] = {
      {{{0, 100}}, {}, {{0, 100}}},
      {{{0, 100}}, {{0, 100}}, {}},
      {{{0, 100}}, {{10, 20}, {50, 60}}, {{0, 10}, {20, 50}, {60, 100}}},
      {{{0, 10}, {20, 30}}, {{5, 25}}, {{0, 5}, {25, 30}}},
      {{{50, 60}}, {{0, 10}, {100, 200}}, {{50, 60}}},
      {{{0, 10}, {90, 100}}, {{0, 95}}, {{95, 100}}},
  };
  // missing_ranges keeps the parts of `wanted` that `held` does not cover. For example, wanted
  // {0,10},{20,30} with held {5,25} leaves {0,5} and {25,30}, and held ranges entirely outside
  // `wanted` change nothing.
  for (const auto& c : cases) EXPECT_EQ(missing_ranges(c.wanted, c.held), c.missing);
}

TEST(ChangesRecord, ReadsOnlyWhatItWrote) {
  const ChangesRecord record{"http://127.0.0.1:1/b.zip", "\"e1\"", 1000, {{0, 10}, {900, 1000}}};
  EXPECT_EQ(parse_changes_record(format_changes_record(record)), record);
  // Refused in order: a range whose start is after its end, a range past the 100-byte size, ranges
  // out of order, an empty validator, a missing "held", and text that is not JSON.
  for (const std::string text : {
           R"({"object":"o","validator":"v","size":100,"held":[[5,2]]})",
           R"({"object":"o","validator":"v","size":100,"held":[[0,200]]})",
           R"({"object":"o","validator":"v","size":100,"held":[[50,60],[0,10]]})",
           R"({"object":"o","validator":"","size":100,"held":[]})",
           R"({"object":"o","validator":"v","size":100})",
           "not json",
       }) {
    EXPECT_FALSE(parse_changes_record(text)) << text;
  }
}

}  // namespace
}  // namespace kivora::games
