/*
 * Looks up and decompresses the compiled-in assets: find maps a key to its perfect-hash slot and
 * confirms it by comparing keys, read decompresses on every call, and script_hashes joins the
 * table-wide hashes with a page's own.
 */
#include "assets/table.h"

#include <brotli/decode.h>

namespace kivora::assets {

const Asset* Table::find(std::string_view key) const {
  if (assets_.empty()) return nullptr;
  const Asset& candidate = assets_[hash_.slot(key, assets_.size())];
  // Every key hashes to some slot, so this comparison is what turns away keys that are not in the
  // table.
  return candidate.key == key ? &candidate : nullptr;
}

std::optional<std::string> Table::read(std::string_view key) const {
  const Asset* asset = find(key);
  if (asset == nullptr) return std::nullopt;
  return decompress(asset->compressed, asset->size);
}

std::vector<std::string_view> Table::script_hashes(std::string_view key) const {
  std::vector<std::string_view> hashes(global_script_hashes_.begin(), global_script_hashes_.end());
  if (const Asset* asset = find(key)) {
    hashes.insert(hashes.end(), asset->page_script_hashes.begin(), asset->page_script_hashes.end());
  }
  return hashes;
}

std::optional<std::string> decompress(std::string_view compressed, std::size_t size) {
  // One byte of room beyond `size` tells a stream that expands to more than announced.
  std::string bytes(size + 1, '\0');
  std::size_t written = bytes.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()), &written,
      reinterpret_cast<std::uint8_t*>(bytes.data()));
  // With size 100 the buffer holds 101 bytes: a stream of 90 or 101 bytes fails the length check,
  // and a longer one fails in the decoder for lack of room.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != size) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

}  // namespace kivora::assets
