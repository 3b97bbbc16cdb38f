/*
 * Reads raw entry names from a ZIP archive's bytes: find_directory finds the
 * end-of-central-directory record near the file's end, following the ZIP64 locator when the
 * classic fields are saturated. names_with_nul then walks the fixed-size directory records from
 * the directory's offset. It keeps only names that hold a NUL, keyed by their position in the
 * directory. A read that fails or a wrong signature ends the walk, and the names found before it
 * are kept.
 */
#include "games/archive_names.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>

namespace kivora::games {
namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t entry_signature = 0x02014b50;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t longest_comment = 0xFFFF;

// Assembles `width` bytes at `offset`, least significant first: bytes 50 4b 05 06 give 0x06054b50.
// The caller must make sure those bytes exist.
std::uint64_t little_endian(std::string_view bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

std::optional<std::string> read_at(std::ifstream& file, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  file.seekg(static_cast<std::streamoff>(offset));
  if (!file.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

struct Directory {
  std::uint64_t entries;
  std::uint64_t offset;
};

std::optional<Directory> find_directory(std::ifstream& file, std::uint64_t file_size) {
  // The end record is 22 bytes plus a comment of at most 0xFFFF bytes, so it must start within
  // this tail; a smaller file is read whole.
  const std::uint64_t tail_size =
      std::min<std::uint64_t>(file_size, end_record_size + longest_comment);
  const std::uint64_t tail_start = file_size - tail_size;
  const auto tail = read_at(file, tail_start, tail_size);
  if (!tail || tail_size < end_record_size) return std::nullopt;

  // The last end record, preferring one whose comment reaches exactly the end of the file.
  std::optional<std::size_t> found;
  // Scans backward from the last position where a whole 22-byte record fits. Example: in a
  // 140-byte tail, a signature at 100 with a comment length of 18 gives 100 + 22 + 18 = 140 and is
  // chosen even when a later match exists.
  for (std::size_t at = tail_size - end_record_size + 1; at-- > 0;) {
    if (little_endian(*tail, at, 4) != end_signature) continue;
    if (!found) found = at;
    if (at + end_record_size + little_endian(*tail, at + 20, 2) == tail_size) {
      found = at;
      break;
    }
  }
  if (!found) return std::nullopt;

  // Offset 10 holds the total entry count (2 bytes), offset 16 the directory's start (4 bytes).
  Directory directory{little_endian(*tail, *found + 10, 2), little_endian(*tail, *found + 16, 4)};
  // A saturated count or offset means the real values sit in the ZIP64 end record.
  if (directory.entries != 0xFFFF && directory.offset != 0xFFFFFFFF) return directory;

  const std::uint64_t end_position = tail_start + *found;
  if (end_position < 20) return std::nullopt;
  // The ZIP64 locator is the 20 bytes just before the end record; its bytes 8 to 15 give the ZIP64
  // end record's position, whose bytes 32 and 48 hold the 8-byte count and offset.
  const auto locator = read_at(file, end_position - 20, 20);
  if (!locator || little_endian(*locator, 0, 4) != zip64_locator_signature) return std::nullopt;
  const auto zip64_end = read_at(file, little_endian(*locator, 8, 8), 56);
  if (!zip64_end || little_endian(*zip64_end, 0, 4) != zip64_end_signature) return std::nullopt;
  return Directory{little_endian(*zip64_end, 32, 8), little_endian(*zip64_end, 48, 8)};
}

}  // namespace

std::map<std::uint64_t, std::string> names_with_nul(const std::filesystem::path& archive) {
  std::map<std::uint64_t, std::string> found;
  std::error_code error;
  const std::uint64_t file_size = std::filesystem::file_size(archive, error);
  std::ifstream file(archive, std::ios::binary);
  if (error || !file) return found;
  const std::optional<Directory> directory = find_directory(file, file_size);
  if (!directory) return found;

  file.seekg(static_cast<std::streamoff>(directory->offset));
  std::string header(46, '\0');
  for (std::uint64_t index = 0; index < directory->entries; ++index) {
    // Each record's fixed part is 46 bytes.
    if (!file.read(header.data(), 46) || little_endian(header, 0, 4) != entry_signature) break;
    const std::size_t name_length = little_endian(header, 28, 2);
    // Extra field and comment lengths, at offsets 30 and 32, are skipped to reach the next record.
    const std::size_t skipped = little_endian(header, 30, 2) + little_endian(header, 32, 2);
    std::string name(name_length, '\0');
    if (!file.read(name.data(), static_cast<std::streamsize>(name_length))) break;
    file.ignore(static_cast<std::streamsize>(skipped));
    if (name.find('\0') != std::string::npos) {
      std::replace(name.begin(), name.end(), '\0', ' ');
      found.emplace(index, std::move(name));
    }
  }
  return found;
}

}  // namespace kivora::games
