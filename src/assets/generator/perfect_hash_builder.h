#pragma once
// Chooses the seed and displacements of a minimal perfect hash over a set of keys.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace kivora::assets {

struct PerfectHashLayout {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;
  std::vector<std::size_t> slots;  // slots[i]: the slot of keys[i]; a permutation of 0..n-1
};

// Fails on duplicate keys (or, in theory, when no seed works).
Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys);

}  // namespace kivora::assets
