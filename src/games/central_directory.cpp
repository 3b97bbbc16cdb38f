/*
 * Reads a ZIP archive's central directory straight from the file's bytes. find_directory finds the
 * end record, or the ZIP64 end record when the classic fields are saturated.
 * read_central_directory parses each entry record into a DirectoryEntry, applies its ZIP64 values,
 * and answers nullopt on any short read or wrong signature rather than a partial list.
 * entries_overlap reads each entry's local header to measure the bytes it occupies and looks for
 * spans that meet. central_directory_offset uses find_directory alone.
 */
#include "games/central_directory.h"

#include <algorithm>
#include <fstream>
#include <string_view>

namespace kivora::games {
namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t entry_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t entry_record_size = 46;
constexpr std::size_t local_record_size = 30;
constexpr std::size_t longest_comment = 0xFFFF;
// A 4-byte field holding this value has its real 8-byte value in the ZIP64 extra field.
constexpr std::uint32_t in_zip64 = 0xFFFFFFFF;

std::uint64_t little_endian(std::string_view bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

std::optional<std::string> read_at(std::ifstream& file, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  // Clears the end-of-file or failure state left by an earlier short read, so that the seek and
  // the read that follow can succeed on the same stream.
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  if (!file.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

struct Directory {
  std::uint64_t entries;
  std::uint64_t offset;
};

std::optional<Directory> find_directory(std::ifstream& file, std::uint64_t file_size) {
  const std::uint64_t tail_size =
      std::min<std::uint64_t>(file_size, end_record_size + longest_comment);
  const std::uint64_t tail_start = file_size - tail_size;
  const auto tail = read_at(file, tail_start, tail_size);
  if (!tail || tail_size < end_record_size) return std::nullopt;

  // The last end record, preferring one whose comment reaches exactly the end of the file.
  std::optional<std::size_t> found;
  // Backward scan: a signature whose comment length reaches exactly the tail's end wins over any
  // later match.
  for (std::size_t at = tail_size - end_record_size + 1; at-- > 0;) {
    if (little_endian(*tail, at, 4) != end_signature) continue;
    if (!found) found = at;
    if (at + end_record_size + little_endian(*tail, at + 20, 2) == tail_size) {
      found = at;
      break;
    }
  }
  if (!found) return std::nullopt;

  Directory directory{little_endian(*tail, *found + 10, 2), little_endian(*tail, *found + 16, 4)};
  // A saturated count or offset sends the search to the ZIP64 end record.
  if (directory.entries != 0xFFFF && directory.offset != in_zip64) return directory;

  const std::uint64_t end_position = tail_start + *found;
  if (end_position < 20) return std::nullopt;
  // The locator is the 20 bytes just before the end record; its bytes 8 to 15 point at the ZIP64
  // end record, which holds the 8-byte count at 32 and the offset at 48.
  const auto locator = read_at(file, end_position - 20, 20);
  if (!locator || little_endian(*locator, 0, 4) != zip64_locator_signature) return std::nullopt;
  const auto zip64_end = read_at(file, little_endian(*locator, 8, 8), 56);
  if (!zip64_end || little_endian(*zip64_end, 0, 4) != zip64_end_signature) return std::nullopt;
  return Directory{little_endian(*zip64_end, 32, 8), little_endian(*zip64_end, 48, 8)};
}

// Replaces the values that the record marks as kept in the ZIP64 extra field, in the field's
// order: uncompressed size, compressed size, local header offset.
void apply_zip64(std::string_view extra, DirectoryEntry& entry) {
  while (extra.size() >= 4) {
    const std::uint64_t id = little_endian(extra, 0, 2);
    const std::size_t length = little_endian(extra, 2, 2);
    // A sub-field whose declared length runs past the extra data ends the parse, and the entry
    // keeps its 4-byte values.
    if (extra.size() < 4 + length) return;
    std::string_view data = extra.substr(4, length);
    if (id == zip64_extra_id) {
      for (std::uint64_t* value :
           {&entry.size, &entry.compressed_size, &entry.local_header_offset}) {
        // Only saturated fields take 8 bytes, in the fixed order. Example: if only the local
        // header offset is saturated, the first 8 bytes are that offset. Too few bytes leave the
        // remaining fields as read.
        if (*value != in_zip64) continue;
        if (data.size() < 8) return;
        *value = little_endian(data, 0, 8);
        data.remove_prefix(8);
      }
      // Only the first ZIP64 sub-field is used.
      return;
    }
    extra.remove_prefix(4 + length);
  }
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> read_central_directory(
    const std::filesystem::path& archive) {
  std::error_code error;
  const std::uint64_t file_size = std::filesystem::file_size(archive, error);
  std::ifstream file(archive, std::ios::binary);
  if (error || !file) return std::nullopt;
  const std::optional<Directory> directory = find_directory(file, file_size);
  // Each record takes at least its fixed part: a count beyond that cannot be true.
  if (!directory || directory->offset > file_size ||
      directory->entries > (file_size - directory->offset) / entry_record_size) {
    // Example: in a 1,000-byte file whose directory starts at 908, at most (1000 - 908) / 46 = 2
    // records fit, so a declared count of 3 is refused.
    return std::nullopt;
  }

  file.clear();
  file.seekg(static_cast<std::streamoff>(directory->offset));
  std::vector<DirectoryEntry> entries;
  // The count check above bounds this reservation by the file's size.
  entries.reserve(static_cast<std::size_t>(directory->entries));
  std::string record(entry_record_size, '\0');
  for (std::uint64_t index = 0; index < directory->entries; ++index) {
    if (!file.read(record.data(), entry_record_size) ||
        little_endian(record, 0, 4) != entry_signature) {
      return std::nullopt;
    }
    const std::size_t name_length = little_endian(record, 28, 2);
    const std::size_t extra_length = little_endian(record, 30, 2);
    const std::size_t comment_length = little_endian(record, 32, 2);
    DirectoryEntry entry;
    // Fixed offsets of the central record: CRC at 16, compressed size at 20, uncompressed size at
    // 24, local header offset at 42.
    entry.crc32 = static_cast<std::uint32_t>(little_endian(record, 16, 4));
    entry.compressed_size = little_endian(record, 20, 4);
    entry.size = little_endian(record, 24, 4);
    entry.local_header_offset = little_endian(record, 42, 4);
    entry.raw_name.resize(name_length);
    std::string extra(extra_length, '\0');
    if (!file.read(entry.raw_name.data(), static_cast<std::streamsize>(name_length)) ||
        !file.read(extra.data(), static_cast<std::streamsize>(extra_length))) {
      return std::nullopt;
    }
    file.ignore(static_cast<std::streamsize>(comment_length));
    // Applied after the 4-byte values are read, so that the saturated ones can be recognized.
    apply_zip64(extra, entry);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::uint64_t> central_directory_offset(const std::filesystem::path& archive) {
  std::error_code error;
  const std::uint64_t file_size = std::filesystem::file_size(archive, error);
  std::ifstream file(archive, std::ios::binary);
  if (error || !file) return std::nullopt;
  const std::optional<Directory> directory = find_directory(file, file_size);
  // Only the offset is checked against the file's size here; the entry count is not.
  if (!directory || directory->offset > file_size) return std::nullopt;
  return directory->offset;
}

bool entries_overlap(const std::filesystem::path& archive,
                     const std::vector<DirectoryEntry>& entries) {
  std::ifstream file(archive, std::ios::binary);
  struct Span {
    std::uint64_t start;
    std::uint64_t end;
  };
  std::vector<Span> spans;
  spans.reserve(entries.size());
  for (const DirectoryEntry& entry : entries) {
    // read_at clears the stream's state first, so one unreadable header does not spoil the reads
    // for later entries.
    const auto local = read_at(file, entry.local_header_offset, local_record_size);
    if (!local || little_endian(*local, 0, 4) != local_signature) continue;
    // The local header's own name and extra lengths, at 26 and 28, may differ from the central
    // record's. Example: header at 0, name 8, extra 0 and compressed size 100 give data at 38 and
    // the span [0, 138).
    const std::uint64_t data_start = entry.local_header_offset + local_record_size +
                                     little_endian(*local, 26, 2) + little_endian(*local, 28, 2);
    // A declared size past any file makes the span reach the end; opening it fails later.
    const std::uint64_t end = entry.compressed_size > UINT64_MAX - data_start
                                  ? UINT64_MAX
                                  : data_start + entry.compressed_size;
    spans.push_back({entry.local_header_offset, end});
  }
  // Once spans are sorted by start, comparing each with the one before it is enough. Two entries
  // that share one header have the same start, and since every span is at least 30 bytes long,
  // that start lies below the previous span's end.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) return true;
  }
  return false;
}

}  // namespace kivora::games
