#pragma once
// A release's manifest: the text {"files":[{"path","size","sha256"}, …]} kept with the release,
// a line for each file entry of its archive's central directory, in the directory's order (folder
// entries, whose names end in '/', left out), with the SHA-256 of the entry's unpacked bytes. It
// lets an installation check every entry on its own, and an update tell which files changed
// without fetching them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "games/central_directory.h"

namespace kivora::games {

using Sha256Digest = std::array<unsigned char, 32>;

struct ManifestFile {
  std::string path;  // the entry's name as stored, read as UTF-8 (else code page 437)
  std::uint64_t size = 0;
  Sha256Digest sha256{};
};

struct ReleaseManifest {
  std::vector<ManifestFile> files;
};

// The manifest in `text` once its SHA-256 is `expected_sha256` (hexadecimal, either case).
// Refused with corrupt_archive_text when the digest differs, and with its own text when the
// manifest cannot be read.
Result<ReleaseManifest> read_release_manifest(std::string_view text,
                                              std::string_view expected_sha256);

// The digest each entry of `entries` must have, by index; none for folder entries. Refused with
// corrupt_archive_text when the archive's file entries are not the manifest's, one for one in
// order, with their sizes and (for names in UTF-8) their names.
Result<std::vector<std::optional<Sha256Digest>>> expected_digests(
    const ReleaseManifest& manifest, const std::vector<DirectoryEntry>& entries);

}  // namespace kivora::games
