#pragma once
// A release's manifest as the page makes it for a build: each file entry in order, with its size
// and the SHA-256 of its bytes.

#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.h"
#include "support/zip_builder.h"

namespace kivora::testing {

inline std::string sha256_hex(std::string_view bytes) {
  platform::Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

inline std::string manifest_of(const std::vector<ZipEntry>& entries) {
  std::string text = R"({"files":[)";
  bool first = true;
  for (const ZipEntry& entry : entries) {
    if (entry.name.ends_with('/')) continue;
    if (!first) text += ',';
    first = false;
    text += R"({"path":")" + entry.name + R"(","size":)" + std::to_string(entry.content.size()) +
            R"(,"sha256":")" + sha256_hex(entry.content) + R"("})";
  }
  return text + "]}";
}

}  // namespace kivora::testing
