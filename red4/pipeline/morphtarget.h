// Updating the body morphtarget: a body mesh the build or Export Body rewrote gets a new
// .morphtarget. The CLI serialises the rebuilt mesh and the morphtarget to WolvenKit JSON, the
// morphtarget's render data is rebased onto the mesh, the breast-size variant targets are
// rewritten when the body has them, and the CLI converts the morphtarget back.
#pragma once

#include <filesystem>

#include "red4/error.h"
#include "red4/pipeline/build_mesh.h"
#include "red4/wolvenkit/runner.h"

namespace tvl::red4 {

// File names in the work folder (the CLI's JSON files are these with ".json" appended).
inline constexpr std::string_view kMorphtargetWorkMesh = "body.mesh";
inline constexpr std::string_view kMorphtargetWorkFile = "body.morphtarget";

// Writes the morphtarget of `rebuilt_mesh` to `destination`, starting from
// `morphtarget_source` and the variants of `mesh` (its glTF is read only when it has
// variants). `work` is emptied first; the destination is written only at the very end.
Red4Result<void> update_body_morphtarget(const WolvenKitRunner& runner, const BuildMesh& mesh,
                                         const std::filesystem::path& rebuilt_mesh,
                                         const std::filesystem::path& morphtarget_source,
                                         const std::filesystem::path& destination, const std::filesystem::path& work);

}  // namespace tvl::red4
