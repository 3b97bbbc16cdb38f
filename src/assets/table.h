#pragma once
// The asset table: the page's files, Brotli-compressed at build time and compiled into the binary.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/perfect_hash.h"

namespace kivora::assets {

struct Asset {
  std::string_view key;         // path under the frontend folder, with one leading "/"
  std::string_view compressed;  // Brotli stream
  std::size_t size = 0;         // length once decompressed
  // SHA-256 sources ('sha256-…') of the inline scripts of an HTML file, in document order.
  std::span<const std::string_view> page_script_hashes;
};

class Table {
 public:
  // `assets` are in slot order: the perfect hash of an asset's key is its index.
  constexpr Table(std::span<const Asset> assets, PerfectHash hash,
                  std::span<const std::string_view> global_script_hashes)
      : assets_(assets), hash_(hash), global_script_hashes_(global_script_hashes) {}

  // One hash and one comparison; null when the key is absent.
  const Asset* find(std::string_view key) const;

  // The decompressed bytes, or nothing when the key is absent or its bytes do not decompress.
  std::optional<std::string> read(std::string_view key) const;

  // The hashes of every .js file of the table, then those of the page's own inline scripts.
  std::vector<std::string_view> script_hashes(std::string_view key) const;

  std::span<const Asset> assets() const { return assets_; }

 private:
  std::span<const Asset> assets_;
  PerfectHash hash_;
  std::span<const std::string_view> global_script_hashes_;
};

// Decompresses a Brotli stream that must expand to exactly `size` bytes.
std::optional<std::string> decompress(std::string_view compressed, std::size_t size);

// The table compiled into this executable (one generated source per build of the page).
const Table& bundled_table();

}  // namespace kivora::assets
