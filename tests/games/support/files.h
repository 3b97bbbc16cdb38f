/*
 * Writes and reads whole files as raw bytes, so tests see text exactly as stored.
 */
#pragma once
// Small file helpers for tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace kivora::testing {

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  // Makes missing parent folders first, so tests can write into fresh nested paths.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace kivora::testing
