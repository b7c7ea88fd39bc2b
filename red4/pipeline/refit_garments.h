// Garment refit of whole files: a shaped body merged into the one mesh garments are refit
// against, one garment's submeshes refit together and split back, and a batch of garment files
// refit on the shared oneTBB pool (one job per file) and written as glTF binaries. Touches no
// application state; the build stages and the preview call it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/morph/submesh.h"
#include "core/refit/refit_params.h"
#include "core/refit/refit_target.h"
#include "red4/pipeline/garments.h"

namespace tvl::red4 {

// A shaped body merged into one mesh: build_refit_target's three inputs.
struct RefitBody {
  std::vector<refit::Vec3> base_positions;    // the unshaped rest positions, metres
  std::vector<refit::Vec3> shaped_positions;  // same count and order
  std::vector<std::uint32_t> indices;         // triangles into both
};

// Joins the submeshes that take part (index past the end of `mask`, or mask entry set): rest
// positions from `submeshes`, shaped ones from the same entry of `shaped`, indices shifted by the
// vertices before. `shaped` must have an entry of the submesh's vertex count for each of them.
RefitBody merge_body_submeshes(std::span<const morph::Submesh> submeshes,
                               std::span<const std::vector<refit::Vec3>> shaped, const std::vector<bool>& mask);
// The same with one mask byte per submesh (1 takes part).
RefitBody merge_body_submeshes(std::span<const morph::Submesh> submeshes,
                               std::span<const std::vector<refit::Vec3>> shaped, std::span<const std::uint8_t> mask);

// A copy of `mesh` whose first submeshes take `positions` (the rest keep theirs); none when there
// are more lists than submeshes or a list's count differs from its submesh's vertex count.
std::optional<std::vector<morph::Submesh>> mesh_with_positions(std::span<const morph::Submesh> mesh,
                                                               std::span<const std::vector<refit::Vec3>> positions);

// One garment refit: positions per submesh (submesh order), what the push-out did.
struct GarmentRefit {
  std::vector<std::vector<refit::Vec3>> positions;
  std::uint64_t moved = 0;  // vertices the push-out moved
  float max_push = 0.0f;    // largest push, metres
};

// Every submesh joined as one mesh, indices shifted by the positions before it.
struct JoinedSubmeshes {
  std::vector<refit::Vec3> positions;
  std::vector<std::uint32_t> indices;
};
JoinedSubmeshes join_submeshes(std::span<const morph::Submesh> submeshes);

// Joined positions split back in submesh order by each submesh's vertex count.
std::vector<std::vector<refit::Vec3>> split_joined_positions(std::span<const morph::Submesh> submeshes,
                                                             std::span<const refit::Vec3> joined);

// Refits all submeshes (every level of detail) joined as one mesh and splits the result back by
// each submesh's vertex count. Fails only with refit_garment's refusal of an index out of range.
std::expected<GarmentRefit, std::string> refit_garment_mesh(const refit::RefitTarget& target,
                                                            std::span<const morph::Submesh> submeshes,
                                                            const refit::RefitParams& params);

// One written garment.
struct RefitOutput {
  GarmentFile file;                     // the garment refit, copied
  std::filesystem::path refit_glb;      // the glTF binary written for it

  bool operator==(const RefitOutput&) const = default;
};

// Called after every job with (finished jobs, total), from any pool thread, each count once.
using RefitProgress = std::function<void(std::size_t done, std::size_t total)>;

// What a batch gives back: the written garments and one text per failed garment, each list in
// the order of the files.
struct RefitBatch {
  std::vector<RefitOutput> outputs;
  std::vector<std::string> errors;  // "{depot path}: {error}"
};

// What every job of a batch shares; read-only but for the finished-job counter.
struct RefitJobContext {
  const refit::RefitTarget& target;
  const refit::RefitParams& params;
  bool refit = true;                     // false: each submesh only carried by transfer_garment
  std::filesystem::path output_folder;   // outputs at depot_to_local_path(folder, depot path) with ".glb"
  std::atomic<std::size_t>& finished;
  std::size_t total = 0;
  const RefitProgress* progress = nullptr;  // none: no reports
};

// One job: reads the garment's glTF, refits it (or carries each submesh along), writes it through
// a temporary file, counts itself finished and reports progress whatever the outcome. The error
// text is "{}: {}" with the depot path and the error.
std::expected<RefitOutput, std::string> refit_garment_job(const RefitJobContext& context, const GarmentFile& file);

// One refit_garment_job per file on the shared oneTBB pool; results never depend on the thread
// count. `progress` may be empty. The garments must be distinct (one output path each).
RefitBatch refit_garments_parallel(std::span<const GarmentFile> files, const refit::RefitTarget& target,
                                   const refit::RefitParams& params, bool refit,
                                   const std::filesystem::path& output_folder, const RefitProgress& progress);

}  // namespace tvl::red4
