// The game mesh's precision: the game's meshes keep their positions on a 16-bit grid per axis
// over their bounding box (65,536 values, a step of the extent / 65,535), so a mesh the build
// moved by less than one step comes back from the import unchanged. Such an entry is left out
// with a note before it reaches build_mod, where an unchanged `must_change` mesh fails the build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "red4/glb/mesh.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/context.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// Where the rule logs.
inline constexpr std::string_view kPrecisionLogTarget = "tavrel::app::build";

// The number of steps between the smallest and the largest value of an axis.
inline constexpr double kMeshGridSteps = 65535.0;

// The note of an entry left out, a format of its depot path.
inline constexpr std::string_view kBelowPrecisionNote = "{}: its change is below the game mesh's precision; left out";

// The grid step per game axis of a mesh: its bounding box's extent on the axis / 65,535 (0 for
// an axis of no extent or a mesh without positions).
glm::dvec3 mesh_grid_steps(const GlbMesh& mesh);

// Whether `changed` differs from `game` only below the game mesh's precision: the same
// primitives with the same vertex counts, indices and texture coordinates, and on every axis
// its largest position change below the game mesh's grid step on that axis (an axis of no
// extent only when nothing moved along it).
bool change_below_precision(const GlbMesh& game, const GlbMesh& changed);

// The note "{}: its change is below the game mesh's precision; left out" (logged at warn) when
// `entry` is a `must_change` mesh whose glTF (read_mod_mesh_glb) is the game's mesh of the same
// depot path (export_mesh_cached, load_exported_mesh) changed only below its precision; nothing
// when the entry stays. An entry whose glTF or game mesh cannot be read stays, so the build
// reports what is wrong with it.
std::optional<std::string> leave_out_below_precision(const PipelineContext& ctx, const BuildMesh& entry,
                                                     const StatusFn& status);

}  // namespace tvl::red4
