/*
 * Reads a release manifest only after its SHA-256 matches the expected digest, then pairs its file
 * list with the archive's entries. Files are matched by order, not by name: each non-directory
 * entry takes the next manifest file. expected_digests returns one slot per entry, holding a
 * digest for each file entry.
 */
#include "games/release_manifest.h"

#include <nlohmann/json.hpp>

#include "games/install_progress.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace kivora::games {
namespace {

// Needs exactly 64 hexadecimal digits in either case; each pair becomes one byte, e.g. `ab` gives
// 10 × 16 + 11 = 171.
std::optional<Sha256Digest> digest_of_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = value(hex[2 * i]);
    const int low = value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

constexpr std::string_view unreadable_text = "Manifeste de version illisible.";

}  // namespace

Result<ReleaseManifest> read_release_manifest(std::string_view text,
                                              std::string_view expected_sha256) {
  platform::Sha256 hash;
  hash.update(text);
  const std::optional<Sha256Digest> expected = digest_of_hex(expected_sha256);
  // The hash is checked before any parsing. An expected digest that is not valid hex is reported
  // as a corrupt archive too.
  if (!expected || hash.digest() != *expected) return fail(std::string(corrupt_archive_text));

  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  // With exceptions off, malformed JSON gives a discarded value, and the object check rejects it.
  if (!document.is_object() || !document.contains("files") || !document["files"].is_array()) {
    return fail(std::string(unreadable_text));
  }
  ReleaseManifest manifest;
  manifest.files.reserve(document["files"].size());
  for (const nlohmann::json& line : document["files"]) {
    // A single malformed entry rejects the whole manifest; extra keys in an entry are ignored.
    if (!line.is_object() || !line.contains("path") || !line["path"].is_string() ||
        !line.contains("size") || !line["size"].is_number_unsigned() || !line.contains("sha256") ||
        !line["sha256"].is_string()) {
      return fail(std::string(unreadable_text));
    }
    const std::optional<Sha256Digest> digest =
        digest_of_hex(line["sha256"].get_ref<const std::string&>());
    if (!digest) return fail(std::string(unreadable_text));
    manifest.files.push_back(
        {line["path"].get<std::string>(), line["size"].get<std::uint64_t>(), *digest});
  }
  return manifest;
}

Result<std::vector<std::optional<Sha256Digest>>> expected_digests(
    const ReleaseManifest& manifest, const std::vector<DirectoryEntry>& entries) {
  // The result is indexed like `entries`; directory entries, whose names end in `/`, keep no
  // digest.
  std::vector<std::optional<Sha256Digest>> digests(entries.size());
  std::size_t next = 0;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const DirectoryEntry& entry = entries[index];
    if (entry.raw_name.ends_with('/')) continue;
    // The archive has more files than the manifest lists.
    if (next == manifest.files.size()) return fail(std::string(corrupt_archive_text));
    const ManifestFile& file = manifest.files[next++];
    // A name in code page 437 reads differently here; its size and digest still bind it.
    const bool utf8_name = platform::utf8_lossy(entry.raw_name) == entry.raw_name;
    // The size is compared for every file; the path only when the raw name reads the same after
    // utf8_lossy.
    if (file.size != entry.size || (utf8_name && file.path != entry.raw_name)) {
      return fail(std::string(corrupt_archive_text));
    }
    digests[index] = file.sha256;
  }
  // The manifest lists more files than the archive holds.
  if (next != manifest.files.size()) return fail(std::string(corrupt_archive_text));
  return digests;
}

}  // namespace kivora::games
