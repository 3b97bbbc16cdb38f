#pragma once
// Fetching only what an update changed. The new archive's central directory is read by range
// requests, each entry is compared with the installed copy, and only the entries that differ are
// fetched, into a copy of the archive that holds their bytes at their offsets and nothing else.
//
// In the download folder: `changes.zip`, that copy (a sparse file of the archive's length), and
// `changes.json`, where it comes from and which byte ranges it holds. An update cut short goes on
// from those ranges when it fetches the same object and the server's validator still matches.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/result.h"
#include "games/download.h"
#include "games/installed_files.h"
#include "games/release_manifest.h"

namespace kivora::games {

struct InstalledCopy {
  std::filesystem::path folder;  // the installed game
  const InstalledFiles& build;   // the files its build brought, as recorded
};

struct PartialArchive {
  std::filesystem::path archive;  // the directory and the changed entries, at their offsets
  // The entries left out of `archive`, by index: the installed file that holds each one's bytes,
  // checked (its SHA-256 against the manifest when there is one, else its CRC-32).
  std::map<std::uint64_t, std::filesystem::path> reused;
};

// Fetches what the archive at `address` changes in `installed`. An entry is taken from the
// installed copy when the build recorded a file of its path with its size and CRC-32 and the file
// still holds those bytes; every other entry is fetched. Neighbouring ranges travel in one
// request, a few requests at a time; progress counts the bytes fetched against those needed.
//
// nullopt when the update cannot go this way: the server answers no ranges or gives no strong
// validator, the directory cannot be read from the archive's end, or the object changes on the
// server in between. The caller then downloads the whole archive. With `manifest`, the archive's
// file entries must be the manifest's (corrupt_archive_text otherwise).
Result<std::optional<PartialArchive>> download_changes(const std::string& address,
                                                       const std::filesystem::path& folder,
                                                       const InstalledCopy& installed,
                                                       const ReleaseManifest* manifest,
                                                       const DownloadOptions& options);

// Whether `folder` holds an update cut short that download_changes could go on with.
bool holds_resumable_changes(const std::filesystem::path& folder);

// The byte ranges [first, end) an update holds, and their record's text.
struct HeldRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  friend bool operator==(const HeldRange&, const HeldRange&) = default;
};
struct ChangesRecord {
  std::string object;
  std::string validator;
  std::uint64_t size = 0;
  std::vector<HeldRange> held;  // in order, apart from each other
  friend bool operator==(const ChangesRecord&, const ChangesRecord&) = default;
};
std::string format_changes_record(const ChangesRecord& record);
std::optional<ChangesRecord> parse_changes_record(std::string_view text);

// `ranges` in order with those that overlap or lie within `gap` bytes of each other joined.
std::vector<HeldRange> merge_ranges(std::vector<HeldRange> ranges, std::uint64_t gap);
// The parts of `wanted` (in order, apart) that `held` (likewise) does not cover.
std::vector<HeldRange> missing_ranges(const std::vector<HeldRange>& wanted,
                                      const std::vector<HeldRange>& held);

}  // namespace kivora::games
