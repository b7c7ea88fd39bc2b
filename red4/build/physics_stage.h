// The build's physics stage: for each V group whose physics is on, how much the shaped breasts
// and glutes grew or shrank against the game body (the group's reshaped game bodies and its
// imported bodies measured), then the group's jiggle files built with those sizes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "red4/build/build_error.h"
#include "red4/build/records.h"
#include "red4/mods/unique_v.h"
#include "red4/physics/jiggle_build.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// Log target of the stage's lines.
inline constexpr std::string_view kPhysicsStageLogTarget = "tavrel::app::build";

// The note of an imported body whose region has no skinned vertex: its label, then "breast" or
// "glute" (used twice).
inline constexpr std::string_view kNoRegionVerticesNote =
    "{0} has no vertices skinned to the {1} joints, so its {1}s won't move";

// Shaped positions per submesh of every game body the build reshaped, keyed by its normalised
// depot path.
using ShapedPositionsMap = std::unordered_map<std::string, MorphedPositions>;

// What the stage gives the build: the jiggle files of every group, in group order, and the
// notes on bodies whose jiggle cannot move.
struct GroupPhysicsFiles {
  std::vector<ExtraFile> files;
  std::vector<std::string> notes;
};

// The largest value that is not NaN, or 1 when there is none.
float largest_size_ratio(std::span<const float> ratios);

// The usual debug form of a measured ratio: "Some(1.25)" or "None".
std::string ratio_debug_text(std::optional<float> ratio);

// Measures and builds the jiggle of each request in order: the group's game bodies found in
// `shaped` against their game meshes from the cache, the imported bodies that replace one of
// the group's bodies (their own glTF, or their shaped positions when given) against the body
// they replace; logs each imported body's and each group's sizes at info level; then
// build_jiggle_physics with the group's multipliers and sizes and `unique_v` as given. The
// first error of an extraction, a read or the jiggle build ends the stage with that error.
BuildResult<GroupPhysicsFiles> build_group_physics(const PipelineContext& ctx,
                                                   std::span<const GroupPhysicsRequest> requests,
                                                   const ShapedPositionsMap& shaped,
                                                   std::span<const ImportedPhysicsBody> imported,
                                                   const std::optional<UniqueVSource>& unique_v,
                                                   const StatusFn& status);

}  // namespace tvl::red4
