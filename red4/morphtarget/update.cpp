// Morphtarget target rewrite: one pass per chunk with a flat vertex-indexed lookup of the old
// diffs (vertex indices are u16, so a 65,536-entry table serves every chunk).
#include "red4/morphtarget/update.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/common.hpp>

#include "red4/morphtarget/diffs.h"
#include "red4/morphtarget/json.h"

namespace tvl::red4 {

namespace {

// A vertex whose largest difference on any axis stays at or below this has not moved.
constexpr float kChangeThreshold = 1e-5f;
// Both carried words of a new diff: 511, 511, 511 packed 10-10-10 with the top bits 01.
constexpr std::uint32_t kNewDiffWord = 0x5FF7FDFF;
constexpr std::int32_t kNoDiff = -1;

struct Bounds {
  glm::vec3 min{std::numeric_limits<float>::infinity()};
  glm::vec3 max{-std::numeric_limits<float>::infinity()};

  void widen(glm::vec3 p) {
    for (int axis = 0; axis < 3; ++axis) {
      if (p[axis] < min[axis]) min[axis] = p[axis];
      if (p[axis] > max[axis]) max[axis] = p[axis];
    }
  }
};

// Each target's name: "/name/$value" when it resolves, else the key "name"; empty when the
// value found is not text.
std::vector<std::string> target_names(const Json& targets) {
  std::vector<std::string> names;
  names.reserve(targets.size());
  for (const Json& target : targets) {
    const Json* name = find_json_pointer(target, "/name/$value");
    if (name == nullptr) name = find_json_pointer(target, "/name");
    names.push_back(name != nullptr && name->is_string() ? name->get<std::string>() : std::string());
  }
  return names;
}

// Vertex-indexed positions of a chunk's old diffs (the later of two diffs of one vertex wins).
// `by_vertex` holds kMaxChunkVertices entries of kNoDiff and is handed back that way by
// clear_diff_index.
void index_diffs_by_vertex(std::span<const MorphDiff> diffs, std::vector<std::int32_t>& by_vertex) {
  for (std::size_t k = 0; k < diffs.size(); ++k) by_vertex[diffs[k].vertex] = static_cast<std::int32_t>(k);
}

void clear_diff_index(std::span<const MorphDiff> diffs, std::vector<std::int32_t>& by_vertex) {
  for (const MorphDiff& diff : diffs) by_vertex[diff.vertex] = kNoDiff;
}

// The chunk's new diffs in vertex order: every vertex that moved, and every vertex that had a
// diff (keeping its carried words), with the difference of shaped to base position.
std::vector<MorphDiff> chunk_diffs_from_positions(std::span<const glm::vec3> shaped, std::span<const glm::vec3> base,
                                                  std::span<const MorphDiff> old_diffs,
                                                  const std::vector<std::int32_t>& by_vertex) {
  std::vector<MorphDiff> diffs;
  diffs.reserve(old_diffs.size());
  for (std::size_t v = 0; v < shaped.size(); ++v) {
    const glm::vec3 d = shaped[v] - base[v];
    const float largest = std::max({std::abs(d.x), std::abs(d.y), std::abs(d.z)});
    const std::int32_t old = by_vertex[v];
    if (!(largest > kChangeThreshold) && old == kNoDiff) continue;
    MorphDiff diff;
    diff.delta = d;
    diff.packed_word_1 = old == kNoDiff ? kNewDiffWord : old_diffs[old].packed_word_1;
    diff.packed_word_2 = old == kNoDiff ? kNewDiffWord : old_diffs[old].packed_word_2;
    diff.vertex = static_cast<std::uint16_t>(v);
    diffs.push_back(diff);
  }
  return diffs;
}

// Grows the document's bounding box to hold `bounds`; both corners are read before either is
// written.
Red4Result<void> expand_morphtarget_bounding_box(Json& document, const Bounds& bounds) {
  Json* box = find_json_pointer(document, "/Data/RootChunk/boundingBox");
  if (box == nullptr) return std::unexpected(unexpected_wolvenkit_json("morphtarget boundingBox"));
  const Json* min_value = find_json_pointer(*box, "/Min");
  auto old_min = read_vector3(min_value != nullptr ? *min_value : Json());
  if (!old_min) return std::unexpected(old_min.error());
  const Json* max_value = find_json_pointer(*box, "/Max");
  auto old_max = read_vector3(max_value != nullptr ? *max_value : Json());
  if (!old_max) return std::unexpected(old_max.error());
  write_vector3((*box)["Min"], glm::min(*old_min, bounds.min));
  write_vector3((*box)["Max"], glm::max(*old_max, bounds.max));
  return {};
}

std::size_t first_target_ending_with(const std::vector<std::string>& names, std::string_view suffix) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (std::string_view(names[i]).ends_with(suffix)) return i;
  return names.size();
}

Red4Error vertex_counts_differ(std::string_view name) {
  return Red4Error::format(
      fmt::format("the {} body does not match the morphtarget's base (vertex counts differ)", name));
}

}  // namespace

Red4Result<void> update_morphtarget_json(Json& document, std::span<const std::vector<glm::vec3>> base_chunk_positions,
                                         std::span<const MorphTargetUpdate> updates) {
  const Json* targets = find_json_pointer(document, "/Data/RootChunk/targets");
  if (targets == nullptr || !targets->is_array()) return std::unexpected(unexpected_wolvenkit_json("morphtarget targets"));
  const std::vector<std::string> names = target_names(*targets);
  Json* blob = find_json_pointer(document, "/Data/RootChunk/blob/Data");
  if (blob == nullptr) return std::unexpected(unexpected_wolvenkit_json("morphtarget blob"));
  auto table = decode_morph_diffs(*blob);
  if (!table) return std::unexpected(table.error());

  Bounds bounds;
  std::vector<std::int32_t> by_vertex(kMaxChunkVertices, kNoDiff);
  for (const MorphTargetUpdate& update : updates) {
    const std::size_t i = first_target_ending_with(names, update.name);
    if (i >= names.size() || i >= table->size())
      return std::unexpected(Red4Error::format(fmt::format("the morphtarget has no {} target", update.name)));
    auto& target = (*table)[i];
    if (update.chunk_positions.size() != base_chunk_positions.size() || base_chunk_positions.size() != target.size())
      return std::unexpected(vertex_counts_differ(update.name));
    for (std::size_t c = 0; c < base_chunk_positions.size(); ++c)
      if (update.chunk_positions[c].size() != base_chunk_positions[c].size())
        return std::unexpected(vertex_counts_differ(update.name));

    for (std::size_t c = 0; c < target.size(); ++c) {
      const std::vector<glm::vec3>& shaped = update.chunk_positions[c];
      if (shaped.size() > kMaxChunkVertices)
        return std::unexpected(Red4Error::format(fmt::format("chunk {} has too many vertices", c)));
      index_diffs_by_vertex(target[c], by_vertex);
      std::vector<MorphDiff> diffs = chunk_diffs_from_positions(shaped, base_chunk_positions[c], target[c], by_vertex);
      clear_diff_index(target[c], by_vertex);
      target[c] = std::move(diffs);
      for (const glm::vec3& p : shaped) bounds.widen(p);
    }
  }

  encode_morph_diffs(*blob, *table);
  if (std::isfinite(bounds.min.x)) return expand_morphtarget_bounding_box(document, bounds);
  return {};
}

}  // namespace tvl::red4
