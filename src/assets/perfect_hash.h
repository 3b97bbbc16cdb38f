#pragma once
// Minimal perfect hashing of the asset keys: the build tool chooses a seed and one displacement per
// bucket so that every key lands in its own slot; a lookup then costs one string hash.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kivora::assets {

constexpr std::uint64_t mix_bits(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// FNV-1a over the key's bytes, seeded, with a final avalanche so both halves are usable.
constexpr std::uint64_t hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix_bits(seed);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix_bits(h);
}

// The upper half of the hash picks the bucket; the bucket's displacement moves the key to its slot.
constexpr std::size_t bucket_of(std::uint64_t hash, std::size_t bucket_count) {
  return static_cast<std::size_t>((hash >> 32) % bucket_count);
}

constexpr std::size_t slot_of(std::uint64_t hash, std::uint32_t displacement,
                              std::size_t slot_count) {
  return static_cast<std::size_t>(mix_bits(hash ^ (displacement * 0x9e3779b97f4a7c15ULL)) %
                                  slot_count);
}

struct PerfectHash {
  std::uint64_t seed = 0;
  std::span<const std::uint32_t> displacements;  // one per bucket

  constexpr std::size_t slot(std::string_view key, std::size_t slot_count) const {
    const std::uint64_t h = hash_key(key, seed);
    return slot_of(h, displacements[bucket_of(h, displacements.size())], slot_count);
  }
};

}  // namespace kivora::assets
