#pragma once
// Turns the page's built files into an asset table: HTML prepared for the content policy, script
// hashes, Brotli compression and the perfect hash, then the C++ source that holds it all.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "assets/table.h"
#include "common/result.h"

namespace kivora::assets {

struct SourceFile {
  std::string key;  // "/" + path relative to the frontend folder, with forward slashes
  std::string bytes;
};

struct PackedAsset {
  std::string key;
  std::string compressed;
  std::size_t size = 0;
  std::vector<std::string> page_script_hashes;
};

struct Pack {
  std::vector<PackedAsset> assets;  // in slot order
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;
  std::vector<std::string> global_script_hashes;
};

// Every regular file under `folder`, keys sorted.
Result<std::vector<SourceFile>> read_frontend(const std::filesystem::path& folder);

// Requires "/index.html" among the files.
Result<Pack> pack_files(std::vector<SourceFile> files);

std::string compress(std::string_view bytes);

// A C++ source that defines bundled_table() over the pack.
void write_table_source(const Pack& pack, std::ostream& out);

// A Table over a pack built at run time (tests and benchmarks); the pack must outlive it.
class PackedTable {
 public:
  explicit PackedTable(Pack pack);
  PackedTable(const PackedTable&) = delete;
  PackedTable& operator=(const PackedTable&) = delete;

  const Table& table() const { return table_; }

 private:
  Pack pack_;
  std::vector<std::vector<std::string_view>> page_hashes_;
  std::vector<std::string_view> global_hashes_;
  std::vector<Asset> assets_;
  Table table_;
};

}  // namespace kivora::assets
