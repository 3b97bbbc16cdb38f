/*
 * Searches for a minimal perfect hash over the asset keys, using the same hashing functions that
 * lookups use. build_perfect_hash rejects duplicates, then tries seeds 0, 1, 2 and so on. For each
 * seed, try_seed groups the hashed keys into buckets and gives each bucket a displacement. The
 * first seed for which every bucket fits wins, and its layout gives each of the n keys its own
 * slot among n.
 */
#include "assets/generator/perfect_hash_builder.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "assets/perfect_hash.h"

namespace kivora::assets {
namespace {

constexpr std::uint64_t seed_attempts = 1000;
constexpr std::uint32_t displacement_attempts = 1u << 16;

// Places the keys of each bucket, largest buckets first, at the first displacement that sends
// every key of the bucket to a free slot of its own.
bool try_seed(std::span<const std::string> keys, std::uint64_t seed, PerfectHashLayout& layout) {
  const std::size_t n = keys.size();
  // Two keys per bucket on average: 5 keys give 3 buckets over 5 slots.
  const std::size_t bucket_count = std::max<std::size_t>(1, (n + 1) / 2);
  std::vector<std::uint64_t> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t k = 0; k < n; ++k) {
    hashes[k] = hash_key(keys[k], seed);
    buckets[bucket_of(hashes[k], bucket_count)].push_back(k);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Large buckets are placed while most slots are still free. The stable sort keeps buckets of
  // equal size in index order, so the result depends only on the keys and their order.
  std::ranges::stable_sort(
      order, [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  layout = {seed, std::vector<std::uint32_t>(bucket_count, 0), std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  for (std::size_t b : order) {
    const std::vector<std::size_t>& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t d = 0; d < displacement_attempts && !placed; ++d) {
      std::vector<std::size_t> slots;
      for (std::size_t k : members) {
        const std::size_t slot = slot_of(hashes[k], d, n);
        // A slot that is already taken, or already used by an earlier key of the same bucket,
        // rejects this displacement.
        if (taken[slot] || std::ranges::find(slots, slot) != slots.end()) break;
        slots.push_back(slot);
      }
      if (slots.size() != members.size()) continue;
      for (std::size_t m = 0; m < members.size(); ++m) {
        taken[slots[m]] = true;
        layout.slots[members[m]] = slots[m];
      }
      layout.displacements[b] = d;
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys) {
  // Equal keys hash alike under every seed and displacement, so no layout could separate them.
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) {
    return fail("duplicate asset keys");
  }
  PerfectHashLayout layout;
  if (keys.empty()) return layout;
  for (std::uint64_t seed = 0; seed < seed_attempts; ++seed) {
    if (try_seed(keys, seed, layout)) return layout;
  }
  return fail("no perfect hash found for the asset keys");
}

}  // namespace kivora::assets
