#pragma once
// Archives for tests: real ZIP files written by libzip, and hand-assembled ones for the entries
// libzip refuses to write (a name given twice, a NUL inside a name, the encryption flag without
// encryption, a wrong checksum).

#include <zip.h>

#include <cstdint>
#include <filesystem>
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
};

// A ZIP archive of stored entries whose bytes are assembled here, for anomalies libzip refuses.
inline std::string make_raw_zip(const std::vector<RawEntry>& entries) {
  const auto put = [](std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::string body;
  std::string directory;
  for (const RawEntry& entry : entries) {
    std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                         static_cast<uInt>(entry.content.size())));
    if (entry.wrong_checksum) crc ^= 0xFFFFFFFFu;
    const std::uint64_t offset = body.size();
    put(body, 0x04034b50, 4);
    put(body, 20, 2);
    put(body, entry.flags, 2);
    put(body, 0, 2);  // stored
    put(body, 0, 4);  // time and date
    put(body, crc, 4);
    put(body, entry.content.size(), 4);
    put(body, entry.content.size(), 4);
    put(body, entry.name.size(), 2);
    put(body, 0, 2);
    body += entry.name;
    body += entry.content;

    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);
    put(directory, 20, 2);
    put(directory, entry.flags, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, entry.content.size(), 4);
    put(directory, entry.content.size(), 4);
    put(directory, entry.name.size(), 2);
    put(directory, 0, 2);  // extra
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, 0, 4);  // external attributes
    put(directory, offset, 4);
    directory += entry.name;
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
