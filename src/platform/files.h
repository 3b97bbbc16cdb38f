#pragma once
// File operations whose failures must read as the system's error text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kivora::platform {

// A file being written from the start; closed (without a final check) when dropped.
class OutputFile {
 public:
  // Creates the file, or truncates it when it exists.
  static Result<OutputFile> create(const std::filesystem::path& path);
  // Creates the file; fails when it exists.
  static Result<OutputFile> create_new(const std::filesystem::path& path);
  // Opens an existing file to write after its last byte.
  static Result<OutputFile> open_end(const std::filesystem::path& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  Status write(std::span<const char> bytes);
  // Forces the written bytes to the storage device.
  Status sync();
  Status close();

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// A file written at given offsets, from several threads at once: an archive whose parts arrive
// out of order. It is made with its whole length as a sparse file where the file system has them,
// so that the parts never written take no room (and on Windows are not filled with zeros first).
class PositionedFile {
 public:
  static Result<PositionedFile> create(const std::filesystem::path& path, std::uint64_t size);
  // Opens an existing file; its length stays.
  static Result<PositionedFile> open(const std::filesystem::path& path);

  PositionedFile(PositionedFile&& other) noexcept;
  PositionedFile& operator=(PositionedFile&& other) noexcept;
  PositionedFile(const PositionedFile&) = delete;
  PositionedFile& operator=(const PositionedFile&) = delete;
  ~PositionedFile();

  Status write_at(std::uint64_t offset, std::span<const char> bytes);
  Status close();

 private:
  explicit PositionedFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

Result<std::string> read_file(const std::filesystem::path& path);

// Replaces `path` with `content` so that a reader, or a crash at any moment, sees either the old
// file or the complete new one: the content goes to a new file beside it, reaches the disk, and
// is then renamed over the old one.
Status replace_file(const std::filesystem::path& path, std::string_view content);

// Lets the file's owner run it (a no-op where running depends on the file name, as on Windows).
Status make_executable(const std::filesystem::path& path);

// The entries of a folder, in the platform's listing order.
Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& folder);

}  // namespace kivora::platform
