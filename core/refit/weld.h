// Welding of coincident vertices on an integer grid: coordinates are scaled, rounded half
// away from zero and saturated into integers, and equal grid keys share one id, numbered
// in order of first appearance. Open addressing over one flat table sized once.
#pragma once

#include "core/refit/geometry.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tvl::refit {

// `whole` (already a whole number) converted to Int with saturation; NaN becomes 0.
template <class Int>
Int saturating_whole(float whole) {
  if (std::isnan(whole)) return 0;
  constexpr float kUpper = static_cast<float>(std::numeric_limits<Int>::max()) + 1.0f;  // 2^31, 2^63 or 2^64
  constexpr float kLower = static_cast<float>(std::numeric_limits<Int>::min());       // -2^31, -2^63 or 0
  if (whole >= kUpper) return std::numeric_limits<Int>::max();
  if (whole < kLower) return std::numeric_limits<Int>::min();
  return static_cast<Int>(whole);
}

// round(value) (half away from zero) converted to Int with saturation; NaN becomes 0.
template <class Int>
Int saturating_round(float value) {
  return saturating_whole<Int>(std::round(value));
}

// floor(value) converted to Int with saturation; NaN becomes 0.
template <class Int>
Int saturating_floor(float value) {
  return saturating_whole<Int>(std::floor(value));
}

// ceil(value) converted to Int with saturation; NaN becomes 0.
template <class Int>
Int saturating_ceil(float value) {
  return saturating_whole<Int>(std::ceil(value));
}

// Hands out ids 0, 1, 2, ... to distinct keys in the order they are first asked for. The
// table holds only ids (4 bytes a place); the keys live once, in id order.
template <class Int>
class FirstSeenIds {
 public:
  using Key = std::array<Int, 3>;

  // Room for `expected` distinct keys without rehashing.
  explicit FirstSeenIds(size_t expected) { reset(expected); }

  // Forgets every key and makes room for `expected` of them, keeping the lists' memory.
  void reset(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    mask_ = capacity - 1;
    keys_.clear();
    keys_.reserve(expected);
  }

  uint32_t id_of(const Key& key) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    size_t at = hash(key) & mask_;
    while (true) {
      const uint32_t id = slots_[at];
      if (id == kEmpty) {
        slots_[at] = static_cast<uint32_t>(keys_.size());
        keys_.push_back(key);
        return slots_[at];
      }
      // compared a number at a time: std::array's == calls memcmp for the 24 bytes
      const Key& seen = keys_[id];
      if (seen[0] == key[0] && seen[1] == key[1] && seen[2] == key[2]) return id;
      at = (at + 1) & mask_;
    }
  }

  uint32_t count() const { return static_cast<uint32_t>(keys_.size()); }

  // The key that got `id`.
  const Key& key(uint32_t id) const { return keys_[id]; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;

  static size_t hash(const Key& key) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (Int part : key) {
      h ^= static_cast<uint64_t>(part);
      h *= 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    return static_cast<size_t>(h);
  }

  void grow() {
    slots_.assign(slots_.size() * 2, kEmpty);
    mask_ = slots_.size() - 1;
    for (uint32_t id = 0; id < keys_.size(); ++id) {
      size_t at = hash(keys_[id]) & mask_;
      while (slots_[at] != kEmpty) at = (at + 1) & mask_;
      slots_[at] = id;
    }
  }

  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
  std::vector<Key> keys_;
};

// Weld ids of a vertex list and how many distinct ids there are.
struct Welding {
  std::vector<uint32_t> ids;  // one per vertex, below `count`
  uint32_t count = 0;
};

// The refit's weld: vertices whose coordinates round to the same multiples of 0.01 mm
// (times 100000, to 32-bit integers) share one id.
Welding weld_vertices(const std::vector<Vec3>& positions);

// weld_vertices into `welding`, its lists and the id table's reused.
void weld_vertices_into(const std::vector<Vec3>& positions, FirstSeenIds<int32_t>& table, Welding& welding);

// Adjacency of ids in CSR form: the neighbours of id i are ids[offsets[i]..offsets[i+1]),
// ascending and without repeats.
struct NeighborLists {
  std::vector<uint32_t> offsets;  // id count + 1 entries, the first 0
  std::vector<uint32_t> ids;
};

// Neighbours along the edges (c0, c1), (c1, c2), (c2, c0) of triangles given as triples of
// ids below `id_count`; an edge whose two ends are the same id links nothing.
NeighborLists edge_neighbors(const std::vector<uint32_t>& triangle_ids, uint32_t id_count);

// Working lists of edge_neighbors_into, kept between calls.
struct NeighborScratch {
  std::vector<uint32_t> offsets, links, fill;
};

// edge_neighbors into `result`, its lists and the scratch's reused.
void edge_neighbors_into(const std::vector<uint32_t>& triangle_ids, uint32_t id_count, NeighborScratch& scratch,
                         NeighborLists& result);

}  // namespace tvl::refit
