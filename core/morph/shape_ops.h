// What each shape operation of a keyframe adds, per vertex, to the keyframe's offsets while a
// profile is compiled: delta, transform, inflate and spherize.
#pragma once

#include "core/config/config_error.h"
#include "core/config/delta_file.h"
#include "core/config/slider_config.h"
#include "core/morph/morph_model.h"
#include "core/morph/selection_weights.h"
#include "core/morph/submesh.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tvl::morph {

// Offsets summed per (submesh, vertex) over a whole mesh: a flat array with the list of
// touched places, read out in ascending (submesh, vertex) order.
class OffsetMap {
 public:
  explicit OffsetMap(const std::vector<Submesh>& mesh);

  // Adds `offset` to the entry of (submesh, vertex); both must exist.
  void add(uint32_t submesh, uint32_t vertex, const Vec3& offset);

  // The entries in ascending order, each scaled by weights[submesh][vertex], without those
  // whose three scaled components are all zero; empties the map.
  std::vector<config::DeltaRecord> take_records(const std::vector<std::vector<float>>& weights);

 private:
  std::vector<uint32_t> submesh_starts_;  // place of each submesh's vertex 0, then the total
  std::vector<Vec3> sums_;
  std::vector<uint8_t> touched_;
  std::vector<uint32_t> touched_places_;
};

// Regions of the profile by id (a later region of the same id wins).
using RegionMap = std::unordered_map<std::string, const config::Region*>;

// Delta files read during one compile, by the `file` text that names them.
using DeltaCache = std::unordered_map<std::string, std::vector<config::DeltaRecord>>;

// Everything an operation reads while one keyframe compiles.
struct OpContext {
  const config::SliderConfig& slider_set;     // its folder resolves delta files
  std::string_view slider_id;                 // for messages
  const std::vector<Submesh>& mesh;
  std::span<const std::vector<Vec3>> op_positions;  // base positions, or a relative key's reference shape
  const WeldedMesh& welded;                   // normals and weld ids, for inflate
  const RegionMap& regions;
  DeltaCache& delta_cache;
};

// The submesh and selection a transform, inflate or spherize operation acts on.
struct ResolvedSelection {
  uint32_t submesh = 0;
  const config::Selection* selection = nullptr;  // inside the region or the operation
};

// A named region wins over an inline selection; `Invalid` "slider `{}`: unknown region `{}`"
// or "slider `{}`: {} needs a region or a selection".
std::expected<ResolvedSelection, config::ConfigError> resolve_op_selection(const config::TransformOp& op,
                                                                          std::string_view slider_id,
                                                                          const RegionMap& regions);
std::expected<ResolvedSelection, config::ConfigError> resolve_op_selection(const config::InflateOp& op,
                                                                          std::string_view slider_id,
                                                                          const RegionMap& regions);
std::expected<ResolvedSelection, config::ConfigError> resolve_op_selection(const config::SpherizeOp& op,
                                                                          std::string_view slider_id,
                                                                          const RegionMap& regions);

// The factor of a (height, factor) profile at height z: linear between pairs, the end
// factors beyond them, 1 for an empty profile.
float along_z_factor(std::span<const config::Float2> along_z, float z);

// 1 while `direction` is within `facing_angle` degrees of `facing`, falling by smoothstep to 0
// at `facing_angle` + 30 degrees.
float facing_weight(const Vec3& direction, const Vec3& facing, float facing_angle);

// Adds the operation's offsets: sharp inflates into `sharp`, everything else into `plain`.
// Fails with the `Invalid` errors above, "slider `{}`: submesh {} does not exist",
// "slider `{}`: vertex {} out of range for submesh {} ({} vertices)", or a delta file's error.
std::expected<void, config::ConfigError> apply_op(const config::Op& op, const OpContext& context, OffsetMap& plain,
                                                  OffsetMap& sharp);

}  // namespace tvl::morph
