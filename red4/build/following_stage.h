// The build's body-following stage: every game mesh that must follow V's shaped player bodies
// (the arms and their pieces, female V's first-person arms and torso, each body's companion
// meshes, the plain nipple overlay's breast-size targets, the refit arm cyberware), made from
// the bodies the build reshaped. Reads game meshes only through the extraction cache and writes
// nothing into the mod: the driver appends what it returns.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/refit/refit_params.h"
#include "red4/bodies/arms.h"
#include "red4/bodies/companions.h"
#include "red4/build/build_error.h"
#include "red4/build/physics_stage.h"
#include "red4/build/records.h"
#include "red4/build/stage_routines.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// A reshaped player body with its arms joined and shaped, and the arms it was joined with
// (shared with the loaded body); at most one per arms set.
using ArmsPair = std::pair<ShapedBody, std::shared_ptr<const ShapedArms>>;

// What the stage adds to the mod: its meshes in the order made, one note per part it left out
// ("{file}: {error}", "nipple overlay breast sizes: {error}", the cyberware's failures), and one
// per mesh left out as the game's own (unchanged_mesh_note).
struct FollowingMeshes {
  std::vector<BuildMesh> meshes;
  std::vector<std::string> notes;
  std::vector<std::string> unchanged;
};

// Whether a companion row follows the body at the normalised depot path.
bool follows_body(std::string_view normalized_body_path, const CompanionMesh& row);

// For each V group of PLAYER_BODY_FILES with a reshaped body or an arms pair: the group's body
// files through the cache, the shaped arms and their entries when they moved, female V's
// first-person meshes, the companions of each body file, the plain overlay's breast-size
// targets and the arm cyberware. `shaped` and `nipples` are keyed by normalised depot path;
// `fit_params` holds female V's refit parameters, then male V's. A companion or the overlay's
// targets that fail are left out with a note; any other failure ends the stage.
BuildResult<FollowingMeshes> shape_following_meshes(const PipelineContext& ctx, const ShapedPositionsMap& shaped,
                                                    const NippleAmounts& nipples, std::span<const ArmsPair> arms_pairs,
                                                    const std::array<refit::RefitParams, 2>& fit_params,
                                                    const StatusFn& status);

}  // namespace tvl::red4
