#pragma once
// Archives for tests: real ZIP files written by libzip, and hand-assembled ones for the entries
// libzip refuses to write (a name given twice, a NUL inside a name, the encryption flag without
// encryption, a wrong checksum).

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/files.h"

namespace kivora::testing {

struct ZipEntry {
  std::string name;     // a name ending with '/' is a folder entry
  std::string content;  // file content; ignored for folders
};

// A ZIP archive of `entries` in this order, deflated, as bytes; names must be distinct.
inline std::string make_zip(const std::vector<ZipEntry>& entries,
                            const std::filesystem::path& scratch) {
  std::filesystem::remove(scratch);
  int error = 0;
  // libzip takes UTF-8 file names everywhere.
  const std::u8string name = scratch.u8string();
  zip_t* archive =
      zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_EXCL, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& entry : entries) {
    if (!entry.name.empty() && entry.name.back() == '/') {
      if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        throw std::runtime_error(zip_strerror(archive));
      }
      continue;
    }
    zip_source_t* source =
        zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(archive));
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return read_text(scratch);
}

struct RawEntry {
  std::string name;  // raw bytes, NULs allowed
  std::string content;
  std::uint16_t flags = 0;  // general-purpose flags (bit 0: encrypted)
  bool wrong_checksum = false;
  bool deflated = false;  // compressed with deflate instead of stored
  // The uncompressed size the headers declare, instead of the content's; above 4 GiB through a
  // ZIP64 extra field.
  std::optional<std::uint64_t> declared_size;
  // The directory record points at this offset and the entry writes no local record of its own:
  // for entries that share or overlap another's data.
  std::optional<std::uint64_t> local_offset;
};

// `content` as raw deflate data (no zlib header), as ZIP entries hold it.
inline std::string deflate_raw(const std::string& content) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The local record (header, name, data) of one entry, as make_raw_zip writes it.
inline std::string local_record(const RawEntry& entry);

namespace detail {

inline void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Fields {
  std::uint32_t crc;
  std::string data;  // as stored
  std::uint64_t size;
  bool zip64;
};

inline Fields fields_of(const RawEntry& entry) {
  std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                       static_cast<uInt>(entry.content.size())));
  if (entry.wrong_checksum) crc ^= 0xFFFFFFFFu;
  const std::uint64_t size = entry.declared_size.value_or(entry.content.size());
  return {crc, entry.deflated ? deflate_raw(entry.content) : entry.content, size,
          size >= 0xFFFFFFFFu};
}

// The ZIP64 extra field with both sizes, for the local and the directory record alike.
inline std::string zip64_extra(const Fields& fields) {
  std::string extra;
  put(extra, 0x0001, 2);
  put(extra, 16, 2);
  put(extra, fields.size, 8);
  put(extra, fields.data.size(), 8);
  return extra;
}

}  // namespace detail

inline std::string local_record(const RawEntry& entry) {
  using detail::put;
  const detail::Fields fields = detail::fields_of(entry);
  const std::string extra = fields.zip64 ? detail::zip64_extra(fields) : std::string();
  std::string out;
  put(out, 0x04034b50, 4);
  put(out, fields.zip64 ? 45 : 20, 2);
  put(out, entry.flags, 2);
  put(out, entry.deflated ? 8 : 0, 2);
  put(out, 0, 4);  // time and date
  put(out, fields.crc, 4);
  put(out, fields.zip64 ? 0xFFFFFFFFu : fields.data.size(), 4);
  put(out, fields.zip64 ? 0xFFFFFFFFu : fields.size, 4);
  put(out, entry.name.size(), 2);
  put(out, extra.size(), 2);
  return out + entry.name + extra + fields.data;
}

// A ZIP archive of entries whose bytes are assembled here, for anomalies libzip refuses.
inline std::string make_raw_zip(const std::vector<RawEntry>& entries) {
  using detail::put;
  std::string body;
  std::string directory;
  for (const RawEntry& entry : entries) {
    const detail::Fields fields = detail::fields_of(entry);
    const std::uint64_t offset = entry.local_offset.value_or(body.size());
    if (!entry.local_offset) body += local_record(entry);
    const std::string extra = fields.zip64 ? detail::zip64_extra(fields) : std::string();

    put(directory, 0x02014b50, 4);
    put(directory, fields.zip64 ? 45 : 20, 2);
    put(directory, fields.zip64 ? 45 : 20, 2);
    put(directory, entry.flags, 2);
    put(directory, entry.deflated ? 8 : 0, 2);
    put(directory, 0, 4);
    put(directory, fields.crc, 4);
    put(directory, fields.zip64 ? 0xFFFFFFFFu : fields.data.size(), 4);
    put(directory, fields.zip64 ? 0xFFFFFFFFu : fields.size, 4);
    put(directory, entry.name.size(), 2);
    put(directory, extra.size(), 2);
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, 0, 4);  // external attributes
    put(directory, offset, 4);
    directory += entry.name + extra;
  }
  std::string archive = body + directory;
  put(archive, 0x06054b50, 4);
  put(archive, 0, 2);
  put(archive, 0, 2);
  put(archive, entries.size(), 2);
  put(archive, entries.size(), 2);
  put(archive, directory.size(), 4);
  put(archive, body.size(), 4);
  put(archive, 0, 2);
  return archive;
}

}  // namespace kivora::testing
