#pragma once
// Unpacking a game's archive into its install folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>

#include "common/result.h"
#include "games/release_manifest.h"

namespace kivora::games {

struct ExtractionControl {
  // A stop request ends the extraction with the cancellation text.
  std::stop_token stop;
  // Entries placed so far and the archive's entry count: once at the start, then after each.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// What the extraction takes from beyond the archive's own bytes.
struct ExtractionSources {
  // The release's manifest: each file entry's bytes must have its SHA-256 (corrupt_archive_text
  // otherwise), besides the archive's CRC-32. Null: the CRC-32 alone.
  const ReleaseManifest* manifest = nullptr;
  // Entries whose bytes the archive file does not hold (an update fetched only what changed), by
  // index: the file of the installed copy that holds them, already checked. It is placed by a
  // second name for the same file where the file system allows it, else by a copy.
  std::map<std::uint64_t, std::filesystem::path> reused;
};

// Unpacks the ZIP archive at `archive` into `install_folder`, with the outcome of taking its
// entries one by one in central-directory order: unsafe names are skipped, later entries with the
// same path replace earlier ones, and the first failing entry ends the extraction with the entries
// before it in place. Entries are decompressed ahead, in parallel and in bounded buffers, into
// `work_folder` (on the same file system), and moved into place in order. Recorded file times and
// permissions are not applied.
//
// Before any entry, the archive is refused ("Archive ZIP invalide : " and the reason) when its
// entries overlap or share their data, and when the sizes its entries declare add up to more than
// the free space of the install folder's file system. An entry that decompresses to more than its
// declared size is stopped there and fails the extraction.
Status extract_archive(const std::filesystem::path& archive,
                       const std::filesystem::path& install_folder,
                       const std::filesystem::path& work_folder, const ExtractionControl& control,
                       const ExtractionSources& sources = {});

}  // namespace kivora::games
