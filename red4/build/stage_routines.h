// The small routines the build's stages share on the build thread and the task pool: the
// refit's progress callback, the lookup of a body's nipple amounts, the lookup of a companion
// among the mod's meshes, and reading the glTF of a mesh the mod writes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "red4/bodies/companions.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/error.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/refit_garments.h"
#include "red4/shared_types.h"

namespace tvl::red4 {

// The nipple amounts of every game body a build reshapes, keyed by its normalised depot path.
using NippleAmounts = std::unordered_map<std::string, NippleEffects>;

// The progress text of the refit, a format of the finished and total counts.
inline constexpr std::string_view kRefittingGarmentsProgressText = "Refitting garments {}/{}...";

// A refit progress callback over `status`: sends "Refitting garments {}/{}..." when the finished
// count is a multiple of 10 or the total, nothing otherwise. Pool threads call it; it holds
// `status` behind its own mutex, so one text is sent at a time.
RefitProgress report_refit_progress(StatusFn status);

// The amounts stored under the normalised `depot_path`; size 0 and protrusion 0 when none are.
NippleEffects nipple_effects_for_path(const NippleAmounts& map, std::string_view depot_path);

// The index of the first mesh whose normalised depot path is the companion's; none when no
// mesh writes it.
std::optional<std::size_t> find_companion_mod_mesh(std::span<const BuildMesh> meshes, const CompanionMesh& companion);

// The parsed glTF of a mesh the mod writes: its bytes, or its file read whole (an I/O error is
// the error); a file that is no readable glTF binary gives read_glb_mesh's error.
Red4Result<GlbMesh> read_mod_mesh_glb(const GlbSource& glb);

}  // namespace tvl::red4
