#pragma once
// The archive's central directory as its bytes say, read apart from libzip for what libzip does
// not tell: where each entry's data lies (to refuse entries that overlap or share their data, the
// way small archives expand into huge installs) and raw names (libzip reads a NUL byte inside a
// name as a space, so such a name cannot be told apart through it).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivora::games {

struct DirectoryEntry {
  std::string raw_name;  // the name's bytes, NULs included
  std::uint64_t local_header_offset = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint32_t crc32 = 0;  // of the uncompressed data, as declared
};

// The entries in directory order, their ZIP64 values applied; nullopt when the directory cannot
// be read whole.
std::optional<std::vector<DirectoryEntry>> read_central_directory(
    const std::filesystem::path& archive);

// Where the central directory starts, as the archive's end records say; nullopt when they cannot
// be read.
std::optional<std::uint64_t> central_directory_offset(const std::filesystem::path& archive);

// Whether the data of two entries overlap, or are the same bytes: each entry owns its local
// header, its name and extra field, and its compressed data. An entry whose local header cannot
// be read is left out here; opening it fails later.
bool entries_overlap(const std::filesystem::path& archive,
                     const std::vector<DirectoryEntry>& entries);

}  // namespace kivora::games
