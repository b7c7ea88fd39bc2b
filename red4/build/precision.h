// The leave-out rule of the game mesh's precision for the meshes a build stage made itself: an
// entry moved by less than one step of the game mesh's 16-bit grid (red4/pipeline/mesh_precision.h)
// is the game's own mesh again once imported, so it is left out with a note.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "red4/glb/mesh.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh_precision.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// Where the rule logs.
inline constexpr std::string_view kPrecisionLogTarget = "tavrel::app::build";

// The note of an unchanged mesh (unchanged_mesh_note, logged at info) when `entry` is a
// `must_change` mesh whose glTF (read_mod_mesh_glb) is the game's mesh of the same depot path
// (export_mesh_cached, load_exported_mesh) unchanged or changed only below its precision; nothing
// when the entry stays. An entry whose glTF or game mesh cannot be read stays, so the build
// reports what is wrong with it.
std::optional<std::string> leave_out_below_precision(const PipelineContext& ctx, const BuildMesh& entry,
                                                     const StatusFn& status);

}  // namespace tvl::red4
