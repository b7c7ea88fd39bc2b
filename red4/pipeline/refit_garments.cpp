// Garment refit of whole files: body merge, one garment's joined refit, and the batch of
// garment files refit on the shared pool and written back as glTF binaries.
#include "red4/pipeline/refit_garments.h"

#include <algorithm>
#include <cassert>
#include <numeric>

#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "core/refit/garment_refit.h"
#include "red4/game/depot_path.h"
#include "red4/glb/geometry.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/mesh.h"

namespace tvl::red4 {

namespace fs = std::filesystem;

namespace {

// merge_body_submeshes over any mask: `takes_part(i)` says whether submesh i joins.
template <typename TakesPart>
RefitBody merge_with(std::span<const morph::Submesh> submeshes, std::span<const std::vector<refit::Vec3>> shaped,
                     TakesPart takes_part) {
  // size the lists once
  std::size_t vertices = 0;
  std::size_t indices = 0;
  // This pass must use the same mask test as the one below, so that the reserved sizes match what
  // is appended.
  for (std::size_t i = 0; i < submeshes.size(); ++i) {
    if (!takes_part(i)) continue;
    vertices += submeshes[i].positions.size();
    indices += submeshes[i].indices.size();
  }
  RefitBody body;
  body.base_positions.reserve(vertices);
  body.shaped_positions.reserve(vertices);
  body.indices.reserve(indices);

  // append each taking-part submesh, its indices shifted by the vertices before it
  for (std::size_t i = 0; i < submeshes.size(); ++i) {
    if (!takes_part(i)) continue;
    const morph::Submesh& submesh = submeshes[i];
    // `shaped` is indexed by the submesh's number in the full list, not by its place among those
    // taking part, and needs one shaped position per base position.
    assert(i < shaped.size() && shaped[i].size() == submesh.positions.size());
    // Taken before the insert: after a submesh of 4 vertices the next one's index 0 becomes 4.
    // Submeshes left out add nothing to the offset.
    const auto offset = static_cast<std::uint32_t>(body.base_positions.size());
    body.base_positions.insert(body.base_positions.end(), submesh.positions.begin(), submesh.positions.end());
    body.shaped_positions.insert(body.shaped_positions.end(), shaped[i].begin(), shaped[i].end());
    for (std::uint32_t index : submesh.indices) body.indices.push_back(index + offset);
  }
  return body;
}

// The error of a failed job: the depot path, then the error's text.
std::string job_error(const GarmentFile& file, std::string_view error) {
  return fmt::format("{}: {}", file.depot_path, error);
}

// The new positions of one garment: refit whole, or each submesh carried along on its own.
std::expected<MorphedPositions, std::string> garment_positions(const RefitJobContext& context,
                                                               std::span<const morph::Submesh> submeshes) {
  // A refit handles the submeshes as one joined garment, while the transfer below calls the core
  // once per submesh. Both give one position list per submesh, in the same order.
  if (context.refit) {
    auto refit = refit_garment_mesh(context.target, submeshes, context.params);
    if (!refit) return std::unexpected(std::move(refit.error()));
    return std::move(refit->positions);
  }
  MorphedPositions positions;
  positions.reserve(submeshes.size());
  for (const morph::Submesh& submesh : submeshes) {
    auto moved = refit::transfer_garment(context.target, submesh.positions, submesh.indices, context.params);
    // One failing submesh fails the whole garment; the positions gathered so far are dropped.
    if (!moved) return std::unexpected(std::move(moved.error()));
    positions.push_back(std::move(*moved));
  }
  return positions;
}

// One job's reading of the garment file, its refit (or transfer), the output folder made and the
// refit garment written. The error is the bare reason.
std::expected<fs::path, std::string> refit_and_write(const RefitJobContext& context, const GarmentFile& file) {
  // The steps run so that nothing is written until the new positions exist: a garment that fails
  // to load or refit leaves no output folder or file of its own.
  auto mesh = load_exported_mesh(ExportedMesh{file.depot_path, file.mesh, file.glb});
  if (!mesh) return std::unexpected(mesh.error().display());
  const std::vector<morph::Submesh> submeshes = glb_submeshes(*mesh);

  auto positions = garment_positions(context, submeshes);
  if (!positions) return std::unexpected(std::move(positions.error()));

  // The output mirrors the depot path below the output folder, with the extension exchanged for
  // glb.
  fs::path output = depot_to_local_path(context.output_folder, file.depot_path);
  output.replace_extension("glb");
  if (auto created = create_folders(output.parent_path()); !created) return std::unexpected(created.error().display());

  // The loaded mesh is passed along with the new positions, so they must match its submeshes in
  // number and order.
  auto bytes = write_glb_positions(*mesh, *positions);
  if (!bytes) return std::unexpected(bytes.error().display());
  // The view borrows `bytes` without copying and carries an explicit length, since binary data may
  // contain zero bytes.
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = write_file_replacing(output, view); !written) return std::unexpected(written.error().display());
  return output;
}

}  // namespace

// A submesh beyond the end of the mask takes part: a mask of one false entry over three submeshes
// merges the second and third, and an empty mask merges all.
RefitBody merge_body_submeshes(std::span<const morph::Submesh> submeshes,
                               std::span<const std::vector<refit::Vec3>> shaped, const std::vector<bool>& mask) {
  return merge_with(submeshes, shaped, [&](std::size_t i) { return i >= mask.size() || mask[i]; });
}

// Only the value 1 selects a submesh; 0 and any other value leave it out. Submeshes beyond the end
// of the mask take part here too.
RefitBody merge_body_submeshes(std::span<const morph::Submesh> submeshes,
                               std::span<const std::vector<refit::Vec3>> shaped, std::span<const std::uint8_t> mask) {
  return merge_with(submeshes, shaped, [&](std::size_t i) { return i >= mask.size() || mask[i] == 1; });
}

std::optional<std::vector<morph::Submesh>> mesh_with_positions(std::span<const morph::Submesh> mesh,
                                                               std::span<const std::vector<refit::Vec3>> positions) {
  // Fewer lists than submeshes are accepted, and the submeshes without a list keep their
  // positions. More lists than submeshes give no result.
  if (positions.size() > mesh.size()) return std::nullopt;
  // All counts are checked before anything is copied, because the indices of a submesh stay as
  // they are and must still fit its positions.
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (positions[i].size() != mesh[i].positions.size()) return std::nullopt;
  std::vector<morph::Submesh> copy(mesh.begin(), mesh.end());
  for (std::size_t i = 0; i < positions.size(); ++i) copy[i].positions = positions[i];
  return copy;
}

// Appends the submeshes in order and shifts each one's indices by the vertices before it.
// `split_joined_positions` relies on this order and on no vertex being merged or dropped.
JoinedSubmeshes join_submeshes(std::span<const morph::Submesh> submeshes) {
  JoinedSubmeshes joined;
  for (const morph::Submesh& submesh : submeshes) {
    const auto offset = static_cast<std::uint32_t>(joined.positions.size());
    joined.positions.insert(joined.positions.end(), submesh.positions.begin(), submesh.positions.end());
    for (std::uint32_t index : submesh.indices) joined.indices.push_back(index + offset);
  }
  return joined;
}

// Undoes the joining by vertex counts alone: for submeshes of 3 and 5 vertices it takes positions
// 0 to 2, then 3 to 7. `joined` must hold at least the sum of the counts, or the iterators run
// past its end.
std::vector<std::vector<refit::Vec3>> split_joined_positions(std::span<const morph::Submesh> submeshes,
                                                             std::span<const refit::Vec3> joined) {
  std::vector<std::vector<refit::Vec3>> split;
  split.reserve(submeshes.size());
  auto next = joined.begin();
  for (const morph::Submesh& submesh : submeshes) {
    split.emplace_back(next, next + static_cast<std::ptrdiff_t>(submesh.positions.size()));
    next += static_cast<std::ptrdiff_t>(submesh.positions.size());
  }
  return split;
}

std::expected<GarmentRefit, std::string> refit_garment_mesh(const refit::RefitTarget& target,
                                                            std::span<const morph::Submesh> submeshes,
                                                            const refit::RefitParams& params) {
  const JoinedSubmeshes joined = join_submeshes(submeshes);
  auto result = refit::refit_garment(target, joined.positions, joined.indices, params);
  if (!result) return std::unexpected(std::move(result.error()));
  assert(result->positions.size() == joined.positions.size());
  // The positions go back to one list per submesh, while `moved` and `max_push` stay figures for
  // the garment as a whole.
  return GarmentRefit{split_joined_positions(submeshes, result->positions), result->moved, result->max_push};
}

std::expected<RefitOutput, std::string> refit_garment_job(const RefitJobContext& context, const GarmentFile& file) {
  auto written = refit_and_write(context, file);
  // Failed jobs count as well, so the count reaches the total even when some garments fail.
  // `fetch_add` returns the value before the addition, so the extra 1 gives each job its own
  // number from 1 upwards.
  const std::size_t done = context.finished.fetch_add(1, std::memory_order_acq_rel) + 1;
  // Called on whichever thread ran the job, possibly on several at once, so the callback must cope
  // with that and with numbers arriving out of order.
  if (context.progress && *context.progress) (*context.progress)(done, context.total);
  if (!written) return std::unexpected(job_error(file, written.error()));
  return RefitOutput{file, std::move(*written)};
}

RefitBatch refit_garments_parallel(std::span<const GarmentFile> files, const refit::RefitTarget& target,
                                   const refit::RefitParams& params, bool refit, const fs::path& output_folder,
                                   const RefitProgress& progress) {
  // The jobs use this counter and the context by reference, so neither may go out of scope before
  // the wait below has returned.
  std::atomic<std::size_t> finished{0};
  const RefitJobContext context{target, params, refit, output_folder, finished, files.size(), &progress};

  // one job per file, each writing only its own slot; the largest files first, so the last
  // jobs to finish are small ones and no thread idles behind one long refit at the end
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::uintmax_t> sizes(files.size(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code unknown;  // an unreadable size only changes when the job starts
    const std::uintmax_t size = fs::file_size(files[i].glb, unknown);
    if (!unknown) sizes[i] = size;
  }
  // Sorts positions rather than files, so results can still go to their input slots. Sizes 5, 9
  // and 5 give the order 1, 0, 2; equal sizes keep their input order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  // Sized before any job starts, so no thread can cause a reallocation while another writes its
  // slot. A slot is empty until its job has finished.
  std::vector<std::optional<std::expected<RefitOutput, std::string>>> results(files.size());
  // Relaxed order is enough for this counter, as it only has to hand out each number once; `order`
  // is complete before the first runner starts.
  std::atomic<std::size_t> next{0};
  const auto run_jobs = [&] {
    for (std::size_t at = next.fetch_add(1, std::memory_order_relaxed); at < order.size();
         at = next.fetch_add(1, std::memory_order_relaxed)) {
      results[order[at]] = refit_garment_job(context, files[order[at]]);
    }
  };
  // Never more runners than files: 3 files on 8 threads give 3 runners. Each runner keeps taking
  // jobs until none are left.
  const std::size_t runners =
      std::min<std::size_t>(files.size(), static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));
  tbb::task_group runners_group;
  // Starts at 1 because the calling thread is a runner itself. With no files nothing is started
  // and the direct call returns at once.
  for (std::size_t r = 1; r < runners; ++r) runners_group.run(run_jobs);
  run_jobs();
  // The results may be read only after this, when all the runners have stopped writing.
  runners_group.wait();

  // split in input order
  RefitBatch batch;
  for (auto& result : results) {
    // Every slot is filled by now, since each position was handed out once. The first dereference
    // opens the optional and the second the expected value, so outputs and errors each keep the
    // order of the input files.
    if (*result)
      batch.outputs.push_back(std::move(**result));
    else
      batch.errors.push_back(std::move(result->error()));
  }
  return batch;
}

}  // namespace tvl::red4
