/*
 * Decides whether a mesh the build made still differs from the game's own, with the cheap checks
 * first: the flag, then the entry's glTF, and only then the game mesh, which may need an export.
 */
#include "red4/build/precision.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "red4/build/stage_routines.h"
#include "red4/pipeline/mesh.h"

namespace tvl::red4 {

std::optional<std::string> leave_out_below_precision(const PipelineContext& ctx, const BuildMesh& entry,
                                                     const StatusFn& status) {
  if (!entry.must_change) return std::nullopt;
  auto changed = read_mod_mesh_glb(entry.glb);
  if (!changed) return std::nullopt;
  auto exported = export_mesh_cached(ctx, entry.depot_path, status);
  // The error is dropped on purpose: an empty result means keep the entry.
  if (!exported) return std::nullopt;
  auto game = load_exported_mesh(*exported);
  if (!game) return std::nullopt;
  std::optional<std::string> note = unchanged_mesh_note(compare_mesh_content(*game, *changed), entry.depot_path);
  if (note) TVL_INFO(kPrecisionLogTarget, "{}", *note);
  return note;
}

}  // namespace tvl::red4
