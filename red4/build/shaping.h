// One reshaped body made into what the build needs of it: the body mesh shaped by its slider
// set and stored values (V's arms joined to a player body, so the sliders move them with it),
// a shaped body made from positions already known, and the body's mesh record for the mod
// with its positions and its joined arms.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "red4/bodies/arms.h"
#include "red4/build/build_error.h"
#include "red4/build/records.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// A BuildBody shaped: the shaped body (arms joined after the body's own submeshes), the parsed
// body mesh, the mesh file and glTF it was read from, and the arms when they were joined.
struct ShapedBuildBody {
  ShapedBody body;
  GlbMesh mesh;
  ExportedMesh exported;  // an imported body's: its folder joined with the depot path, and that path as .glb
  std::optional<ShapedArms> arms;
};

// Loads the body's mesh (a game body through the cache, an imported body from its folder),
// joins V's arms to a game body that has them, fits and compiles the slider set for the mesh
// and evaluates the stored values over the profile's defaults. Errors: the pipeline's,
// "{label}: arms: {error}" and "{label}: {slider-set error}".
BuildResult<ShapedBuildBody> shape_build_body(const BuildBody& body, const PipelineContext& ctx, const StatusFn& status);

// A ShapedBody of a body mesh whose shaped positions are known: `positions` holds one list per
// submesh of `mesh`, followed with `arms` by one shaped list per full-arms submesh (as
// join_arm_positions gives them); the arms' game submeshes and mask follow the mesh's.
ShapedBody assemble_shaped_body(const GlbMesh& mesh, const MorphedPositions& positions, const ShapedArms* arms);

// A reshaped body prepared for the mod: its mesh record, its shaped positions without the arm
// submeshes, and with joined arms the shaped body (arms kept) with the arms in a shared handle.
struct PreparedBody {
  BuildMesh mesh;
  MorphedPositions positions;
  std::optional<std::pair<ShapedBody, std::shared_ptr<const ShapedArms>>> arms;
};

// shape_build_body, then the body's mesh record: written to its profile's output path when the
// profile has one, its glTF holding the body's own submeshes shaped, must_change and
// has_morphtarget set, and an imported body's .morphtarget beside its mesh when that file exists.
BuildResult<PreparedBody> prepare_body_entry(const BuildBody& body, const PipelineContext& ctx, const StatusFn& status);

}  // namespace tvl::red4
