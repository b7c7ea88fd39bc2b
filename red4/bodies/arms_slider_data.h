// A slider set fitted to the mesh it is compiled against: widened to a body joined with its
// arms (the arms as fixed submeshes), or cut down to a body shaped alone, then compiled; and
// the shaped positions of a joined mesh split back into body and arms, the weld offsets added
// back.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "core/config/config_error.h"
#include "core/config/slider_config.h"
#include "core/morph/morph_model.h"
#include "red4/bodies/arms.h"
#include "red4/glb/mesh.h"

namespace tvl::red4 {

// Shaped positions split into the body's submeshes and the full arms'.
struct BodyAndArmPositions {
  MorphedPositions body;
  std::optional<MorphedPositions> arms;  // none for a body without joined arms
};

// A copy of the set whose profile `profile_index` expects the joined mesh: the joined vertex
// counts, the arm submeshes appended to its fixed submeshes. An unchanged copy when the profile
// lists no counts or not exactly the body's submeshes' counts (so the compile still refuses
// a set made for another mesh).
config::SliderConfig extend_morph_set_with_arms(const config::SliderConfig& set, size_t profile_index,
                                                const ArmJoin& join);

// A copy of the set whose profile `profile_index` refers to no submesh from `submesh_limit` on:
// counts cut, fixed submeshes beyond dropped, moves_fixed sliders removed, ops on removed
// regions or (without a region) on submeshes beyond dropped, regions beyond removed. An
// unchanged copy when there is nothing of that kind.
config::SliderConfig trim_morph_set_to_submeshes(const config::SliderConfig& set, size_t profile_index,
                                                 std::uint32_t submesh_limit);

// Which compile a mesh takes: the set was authored on it (a game body: its vertex counts are
// checked), or it is another mesh (an imported body: index-based data is refused).
enum class MorphMeshOrigin : std::uint8_t { Authored, Other };

// A slider set fitted to one mesh and the model compiled from it.
struct FittedMorphSet {
  config::SliderConfig set;  // the fitted copy; its profile holds the sliders the mesh offers
  morph::MorphModel model;   // compiled for the mesh
};

// The set's profile `profile_index` fitted to `mesh` and compiled for it: widened over the arms
// with `join` (the mesh is then the joined one), else cut to the mesh's submeshes; the loaded
// body and the build's shaped bodies both go through here. The error is the compile's.
std::expected<FittedMorphSet, config::ConfigError> fit_morph_set_to_mesh(const config::SliderConfig& set,
                                                                        size_t profile_index,
                                                                        const std::vector<Submesh>& mesh,
                                                                        const ArmJoin* join, MorphMeshOrigin origin);

// The joined mesh's shaped positions as the body's lists (unchanged) and the arms' lists with
// the weld offsets added back.
std::pair<MorphedPositions, MorphedPositions> join_arm_positions(const ShapedArms& arms, const MorphedPositions& positions);

// join_arm_positions with arms; without, the positions unchanged and no arms part.
BodyAndArmPositions body_positions_with_arms(const std::shared_ptr<const ShapedArms>& arms,
                                             const MorphedPositions& positions);

}  // namespace tvl::red4
