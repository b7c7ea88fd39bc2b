// Morph compile: welds the body on the 0.1 mm grid (ids in first-seen order), sums area-
// weighted face normals per welded vertex and smooths them over the edge neighbours, lists
// each welded vertex's members and the faces turned over before any shaping, then
// compiles every slider: keyframe operations into sparse seam-weighted offsets, relative
// keyframes over the partner's shape, and two-slider keyframes into rows.
#include "core/morph/compile.h"

#include "core/morph/open_edges.h"
#include "core/morph/seam_falloff.h"
#include "core/morph/selection_weights.h"
#include "core/morph/shape_ops.h"
#include "core/morph/smoothing.h"
#include "core/refit/weld.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tvl::morph {
namespace {

using config::ConfigError;

// Smoothing passes over the welded vertex normals.
constexpr int kNormalSmoothingPasses = 4;

std::unexpected<ConfigError> invalid(std::string message) {
  return std::unexpected(ConfigError{ConfigError::Invalid{std::move(message)}});
}

// Mesh data comes from mod archives: a triangle naming a vertex its submesh lacks is refused.
std::expected<void, ConfigError> check_triangle_indices(const std::vector<Submesh>& mesh) {
  for (size_t s = 0; s < mesh.size(); ++s) {
    const Submesh& submesh = mesh[s];
    // Indices left over after the last full triangle are ignored: 8 indices count as 6. weld_mesh
    // rounds the same way, so it reads no index that was not checked here.
    const size_t full = submesh.indices.size() / 3 * 3;
    for (size_t i = 0; i < full; ++i) {
      if (submesh.indices[i] >= submesh.positions.size()) {
        return invalid(fmt::format("submesh {} `{}`: triangle index {} out of range ({} vertices)", s, submesh.name,
                                   submesh.indices[i], submesh.positions.size()));
      }
    }
  }
  return {};
}

// The triangle indices must have passed check_triangle_indices, and `seam_weights` must hold one
// weight for each vertex of each submesh, because both are used here without a bounds check.
WeldedMesh weld_mesh(const std::vector<Submesh>& mesh, const std::vector<std::vector<float>>& seam_weights) {
  WeldedMesh welded;

  // ids in order of first appearance of each grid point
  size_t total = 0;
  for (const Submesh& submesh : mesh) total += submesh.positions.size();
  // There can be at most one id per vertex, so the total number of vertices is an upper limit for
  // the ids.
  refit::FirstSeenIds<int64_t> ids(total);
  welded.weld_ids.resize(mesh.size());
  for (size_t s = 0; s < mesh.size(); ++s) {
    welded.weld_ids[s].resize(mesh[s].positions.size());
    // The ids run across submeshes: vertices of two submeshes on the same grid point get the same
    // id and are treated as one from here on.
    for (size_t v = 0; v < mesh[s].positions.size(); ++v) welded.weld_ids[s][v] = ids.id_of(grid_point(mesh[s].positions[v]));
  }
  const uint32_t n = ids.count();

  // least seam weight and last position per welded vertex
  welded.vertex_weights.assign(n, 1.0f);
  welded.positions.resize(n);
  for (size_t s = 0; s < mesh.size(); ++s) {
    for (size_t v = 0; v < mesh[s].positions.size(); ++v) {
      const uint32_t id = welded.weld_ids[s][v];
      // The smallest weight wins, so members with 0.8 and 0.3 give 0.3. The start value of 1 also
      // caps the result.
      if (seam_weights[s][v] < welded.vertex_weights[id]) welded.vertex_weights[id] = seam_weights[s][v];
      // Members share a grid point but need not have identical positions; the one visited last
      // decides.
      welded.positions[id] = mesh[s].positions[v];
    }
  }

  // face normals, kept triangles, and welded corners of every triangle for the neighbours
  std::vector<Vec3> normal_sums(n, Vec3(0.0f));
  std::vector<uint32_t> corner_ids;
  for (size_t s = 0; s < mesh.size(); ++s) {
    const Submesh& submesh = mesh[s];
    const std::vector<uint32_t>& weld_ids = welded.weld_ids[s];
    const size_t full = submesh.indices.size() / 3 * 3;
    for (size_t t = 0; t < full; t += 3) {
      const uint32_t i0 = submesh.indices[t], i1 = submesh.indices[t + 1], i2 = submesh.indices[t + 2];
      const Vec3& p0 = submesh.positions[i0];
      // The cross product is left unnormalized on purpose of the sum: its length is twice the
      // triangle's area, so larger faces pull the vertex normal more.
      const Vec3 face = cross(submesh.positions[i1] - p0, submesh.positions[i2] - p0);
      const uint32_t a = weld_ids[i0], b = weld_ids[i1], c = weld_ids[i2];
      normal_sums[a] += face;
      normal_sums[b] += face;
      normal_sums[c] += face;
      // A triangle with two corners welded together, or with a zero face vector, has no usable
      // normal and is not kept. It has still been added to the normal sums, and its corners still
      // go into the neighbour list below.
      if (a != b && b != c && c != a && any_nonzero(face)) {
        welded.triangles.push_back({{a, b, c}, face * (1.0f / std::sqrt(length_sq(face)))});
      }
      corner_ids.insert(corner_ids.end(), {a, b, c});
    }
  }
  refit::NeighborLists neighbors = refit::edge_neighbors(corner_ids, n);
  // The neighbours of vertex i lie in `neighbors` from `neighbor_offsets[i]` up to, but not
  // including, `neighbor_offsets[i + 1]`.
  welded.neighbor_offsets = std::move(neighbors.offsets);
  welded.neighbors = std::move(neighbors.ids);

  // smoothed normals: each pass takes the vertex's and its neighbours' previous normals
  welded.normals.resize(n);
  for (uint32_t i = 0; i < n; ++i) welded.normals[i] = normalize_or_zero(normal_sums[i]);
  // Each pass reads `normals` and writes `next`, and the two are swapped afterwards. Writing in
  // place would let vertices already updated affect later ones, and the result would depend on the
  // vertex order.
  std::vector<Vec3> next(n);
  for (int pass = 0; pass < kNormalSmoothingPasses; ++pass) {
    for (uint32_t i = 0; i < n; ++i) {
      // The vertex's own normal counts as much as that of one neighbour.
      Vec3 sum = welded.normals[i];
      for (uint32_t at = welded.neighbor_offsets[i]; at < welded.neighbor_offsets[i + 1]; ++at) {
        sum += welded.normals[welded.neighbors[at]];
      }
      next[i] = normalize_or_zero(sum);
    }
    welded.normals.swap(next);
  }

  // triangles per welded vertex (CSR), ascending by construction
  welded.triangle_offsets.assign(n + 1, 0);
  for (const WeldedTriangle& triangle : welded.triangles) {
    for (uint32_t corner : triangle.corners) ++welded.triangle_offsets[corner + 1];
  }
  for (uint32_t i = 0; i < n; ++i) welded.triangle_offsets[i + 1] += welded.triangle_offsets[i];
  welded.vertex_triangles.resize(welded.triangle_offsets[n]);
  // These are write positions, one per vertex, beginning at the start of its range. They are a
  // copy because they advance while filling, and `triangle_offsets` must keep the starts. The last
  // offset is a total and is left out.
  std::vector<uint32_t> fill(welded.triangle_offsets.begin(), welded.triangle_offsets.end() - 1);
  for (size_t t = 0; t < welded.triangles.size(); ++t) {
    for (uint32_t corner : welded.triangles[t].corners) welded.vertex_triangles[fill[corner]++] = static_cast<uint32_t>(t);
  }

  // the vertices welded into each welded vertex (CSR), ascending by construction
  welded.member_offsets.assign(n + 1, 0);
  for (const std::vector<uint32_t>& weld_ids : welded.weld_ids) {
    for (uint32_t id : weld_ids) ++welded.member_offsets[id + 1];
  }
  for (uint32_t i = 0; i < n; ++i) welded.member_offsets[i + 1] += welded.member_offsets[i];
  welded.members.resize(welded.member_offsets[n]);
  fill.assign(welded.member_offsets.begin(), welded.member_offsets.end() - 1);
  for (size_t s = 0; s < mesh.size(); ++s) {
    for (size_t v = 0; v < mesh[s].positions.size(); ++v) {
      welded.members[fill[welded.weld_ids[s][v]]++] = {static_cast<uint32_t>(s), static_cast<uint32_t>(v)};
    }
  }

  // This takes only the welded mesh, so it stays after the steps that fill the triangles and
  // lists.
  welded.rest_inverted = faces_inverted_at_rest(welded);
  for (const Submesh& submesh : mesh) {
    for (const Vec3& p : submesh.positions) {
      // The flag is combined with its own previous value, so it can only change to false: one NaN
      // or infinite coordinate marks the whole mesh.
      welded.finite = welded.finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    }
  }
  return welded;
}

bool total_less_at(const CompiledKey& a, const CompiledKey& b) { return total_less(a.at, b.at); }

// Adds every record of `records`, times `weight`, to the positions.
void add_records(std::vector<std::vector<Vec3>>& positions, const std::vector<config::DeltaRecord>& records,
                 float weight) {
  // Records are added to what is already there, so calls for several keys build up one blended
  // shape.
  for (const config::DeltaRecord& record : records) {
    positions[record.submesh][record.vertex] += to_vec3(record.offset) * weight;
  }
}

// Everything one compile shares across its sliders.
struct CompileState {
  // The state holds references, not copies, so the config, the mesh, the welded mesh and both
  // weight sets must outlive it and stay in place.
  const config::SliderConfig& slider_set;
  const config::Profile& profile;
  const std::vector<Submesh>& mesh;
  const WeldedMesh& welded;
  const std::vector<std::vector<float>>& seam_weights;
  const std::optional<std::vector<std::vector<float>>>& unrestricted_weights;
  // The unshaped positions, by submesh and vertex. Relative keyframes copy them before adding the
  // partner's shape, so every slider starts from the same body.
  std::vector<std::vector<Vec3>> base_positions;
  RegionMap regions;
  DeltaCache delta_cache;
  // Both maps are reused by all keyframes of all sliders: the operations of a keyframe write into
  // them, then take_records turns them into that keyframe's records.
  OffsetMap plain;
  OffsetMap sharp;
};

// `compiled` holds the sliders of the profile before this one, in order. A relative slider needs
// its partner in that list; otherwise the partner's limits and rest are enough, and those come
// from the config.
std::expected<CompiledSlider, ConfigError> compile_slider(CompileState& state, const config::Slider& slider,
                                                         const std::vector<CompiledSlider>& compiled) {
  CompiledSlider out;
  out.id = slider.id;
  out.group = slider.group;
  out.with = slider.with;
  out.smooth = slider.smooth;
  out.min = slider.min;
  out.max = slider.max;

  // the partner of a two-slider slider
  if (slider.with) {
    // The whole profile is searched, so for a slider that is not relative the partner may come
    // later.
    const auto partner = std::find_if(state.profile.slider.begin(), state.profile.slider.end(),
                                      [&](const config::Slider& other) { return other.id == *slider.with; });
    if (partner == state.profile.slider.end()) {
      return invalid(fmt::format("slider `{}`: `with` names {} `{}`", slider.id, "unknown slider", *slider.with));
    }
    out.with_min = partner->min;
    out.with_max = partner->max;
    out.with_rest = partner->rest;
  }

  // The first entry is the rest key, without offsets, so the slider leaves the body unshaped
  // there. `with_ats` runs parallel to `keys`, and its empty first entry marks the rest key when
  // the rows are built.
  std::vector<CompiledKey> keys = {CompiledKey{{}, {}, slider.rest}};
  std::vector<std::optional<float>> with_ats = {std::nullopt};
  // A slider that `moves_fixed` takes the weights computed without any fixed submeshes. The
  // reference picks one of the two sets without copying it.
  const std::vector<std::vector<float>>& weights =
      slider.moves_fixed && state.unrestricted_weights ? *state.unrestricted_weights : state.seam_weights;
  for (const config::Keyframe& keyframe : slider.key) {
    with_ats.push_back(keyframe.with_at);

    // a relative keyframe works on the body as the partner shapes it at `with_at`
    std::optional<std::vector<std::vector<Vec3>>> reference;
    if (slider.with && keyframe.with_at && slider.relative) {
      // Only finished sliders are searched, because the partner's compiled keys are needed here
      // and not just its settings. A partner that comes later is not found and gives the error
      // below.
      const auto partner = std::find_if(compiled.begin(), compiled.end(),
                                        [&](const CompiledSlider& other) { return other.id == *slider.with; });
      if (partner == compiled.end()) {
        return invalid(fmt::format("slider `{}`: `with` names {} `{}`", slider.id, "a slider that does not come before it,",
                                   *slider.with));
      }
      reference = state.base_positions;
      // The partner's shape is a blend of the two keys around `with_at`: at b.t = 0.25 the lower
      // key's records go in at 0.75 and the upper key's at 0.25. Plain and sharp offsets both
      // belong to the shape. A key whose share is zero is skipped.
      const Bracket b = key_segment(*partner, *keyframe.with_at);
      const CompiledKey& lo = partner->keys[b.lower];
      const CompiledKey& hi = partner->keys[b.upper];
      if (!(1.0f - b.t == 0.0f)) {
        add_records(*reference, lo.deltas, 1.0f - b.t);
        add_records(*reference, lo.sharp_deltas, 1.0f - b.t);
      }
      if (b.t > 0.0f) {
        add_records(*reference, hi.deltas, b.t);
        add_records(*reference, hi.sharp_deltas, b.t);
      }
    }

    // Only the positions differ for a relative keyframe; the welded data, with its normals and
    // neighbours, remains that of the unshaped body.
    const OpContext context{state.slider_set, slider.id, state.mesh, reference ? *reference : state.base_positions,
                            state.welded,     state.regions, state.delta_cache};
    for (const config::Op& op : keyframe.op) {
      auto applied = apply_op(op, context, state.plain, state.sharp);
      if (!applied) return std::unexpected(applied.error());
    }
    // The seam weights come in here, after all operations of the keyframe, and both maps use the
    // same set.
    keys.push_back({state.plain.take_records(weights), state.sharp.take_records(weights), keyframe.at});
  }

  if (!slider.with) {
    // The rest key takes its place among the others: rest 0 with keys at 1 and -1 gives -1, 0, 1.
    std::stable_sort(keys.begin(), keys.end(), total_less_at);
    out.keys = std::move(keys);
    return out;
  }

  // rows along the slider's own value, keys within a row along the partner's
  for (size_t i = 0; i < keys.size(); ++i) {
    CompiledKey& entry = keys[i];
    // This is the rest entry. It comes first in `keys`, so its row exists before any authored key
    // is placed.
    if (!with_ats[i]) {
      out.rows.push_back({{CompiledKey{{}, {}, out.with_rest}}, entry.at});
      continue;
    }
    // Keys share a row only when their `at` values are exactly equal. With rest 0, keys at (1,
    // 0.5), (1, 1) and (0.5, 1) make rows at 0, 1 and 0.5, which are sorted below.
    auto row = std::find_if(out.rows.begin(), out.rows.end(), [&](const KeyRow& r) { return r.at == entry.at; });
    if (row == out.rows.end()) {
      // Every new row starts with an empty key at the partner's rest, so with the partner at rest
      // the row has no offsets unless a key is authored there.
      out.rows.push_back({{CompiledKey{{}, {}, out.with_rest}}, entry.at});
      // push_back may move the rows in memory, so the iterator is taken again.
      row = out.rows.end() - 1;
    }
    const float with_at = *with_ats[i];
    auto same = std::find_if(row->keys.begin(), row->keys.end(), [&](const CompiledKey& k) { return k.at == with_at; });
    // A key authored at the partner's rest finds the empty key already there and fills it; adding
    // a second key at the same value would leave two that claim one point.
    if (same != row->keys.end()) {
      same->deltas = std::move(entry.deltas);
      same->sharp_deltas = std::move(entry.sharp_deltas);
    } else {
      row->keys.push_back({std::move(entry.deltas), std::move(entry.sharp_deltas), with_at});
    }
  }
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const KeyRow& a, const KeyRow& b) { return total_less(a.at, b.at); });
  for (KeyRow& row : out.rows) std::stable_sort(row.keys.begin(), row.keys.end(), total_less_at);
  // The shapes of a two-slider slider are all in the rows, so `keys` holds just the empty rest
  // key.
  out.keys = {CompiledKey{{}, {}, slider.rest}};
  return out;
}

}  // namespace

std::vector<uint32_t> submesh_vertex_counts(const std::vector<Submesh>& mesh) {
  std::vector<uint32_t> counts;
  counts.reserve(mesh.size());
  for (const Submesh& submesh : mesh) counts.push_back(static_cast<uint32_t>(submesh.positions.size()));
  return counts;
}

std::expected<MorphModel, ConfigError> compile_morph_for_authored_mesh(const config::SliderConfig& slider_set,
                                                                      size_t profile_index, std::vector<Submesh> mesh) {
  // An index past the last profile is let through, since compile_morph reports it.
  if (profile_index < slider_set.profile.size()) {
    const std::vector<uint32_t>& expected = slider_set.profile[profile_index].vertex_counts;
    // An empty list means that the profile makes no demand on the mesh. Otherwise the number of
    // submeshes, their order and each count must match: [100, 50] does not match [50, 100].
    if (!expected.empty()) {
      const std::vector<uint32_t> counts = submesh_vertex_counts(mesh);
      if (counts != expected) {
        return invalid(fmt::format(
            "config expects vertex counts [{}] but mesh has [{}]; the mesh was changed by a patch or another mod",
            fmt::join(expected, ", "), fmt::join(counts, ", ")));
      }
    }
  }
  return compile_morph(slider_set, profile_index, std::move(mesh));
}

// There is no vertex count check here, since the mesh is expected to differ. Instead, everything
// that addresses vertices by number is refused before compiling, because a number would pick a
// different point on another mesh.
std::expected<MorphModel, ConfigError> compile_morph_for_other_mesh(const config::SliderConfig& slider_set,
                                                                   size_t profile_index, std::vector<Submesh> mesh) {
  if (profile_index < slider_set.profile.size()) {
    const config::Profile& profile = slider_set.profile[profile_index];
    const auto refuse = [](const std::string& use) {
      return invalid(fmt::format("this config uses {}, which only fits the mesh it was made for", use));
    };
    for (const config::Region& region : profile.region) {
      // A region of vertex indices is refused even if no operation uses it.
      if (std::holds_alternative<config::SelectIndices>(region.select.kind)) {
        return refuse(fmt::format("vertex indices (region `{}`)", region.id));
      }
    }
    const auto inline_indices = [](const auto& op) {
      return op.selection && std::holds_alternative<config::SelectIndices>(op.selection->kind);
    };
    for (const config::Slider& slider : profile.slider) {
      for (const config::Keyframe& keyframe : slider.key) {
        for (const config::Op& op : keyframe.op) {
          if (std::holds_alternative<config::DeltaOp>(op.kind)) return refuse(fmt::format("deltas (slider `{}`)", slider.id));
          const bool by_index = std::visit(
              [&](const auto& kind) {
                // Delta operations have been refused just above, so this branch is there for the
                // compiler: the visitor is built for every kind, and `if constexpr` keeps the
                // access to `selection` out of the one for deltas.
                if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, config::DeltaOp>) {
                  return false;
                } else {
                  return inline_indices(kind);
                }
              },
              op.kind);
          if (by_index) return refuse(fmt::format("vertex indices (slider `{}`)", slider.id));
        }
      }
    }
  }
  return compile_morph(slider_set, profile_index, std::move(mesh));
}

std::expected<MorphModel, ConfigError> compile_morph(const config::SliderConfig& slider_set, size_t profile_index,
                                                    std::vector<Submesh> mesh) {
  if (profile_index >= slider_set.profile.size()) {
    return invalid(fmt::format("profile {} does not exist ({} profiles)", profile_index, slider_set.profile.size()));
  }
  // The steps below use triangle indices to reach positions without checking them, so this must
  // come first.
  if (auto checked = check_triangle_indices(mesh); !checked) return std::unexpected(checked.error());
  const config::Profile& profile = slider_set.profile[profile_index];

  const std::vector<std::vector<float>> seam_weights =
      compute_seam_weights(mesh, profile.seam_falloff, profile.fixed_submeshes);
  std::optional<std::vector<std::vector<float>>> unrestricted_weights;
  // The second weight set is computed only if some slider asks for it. It takes an empty list of
  // fixed submeshes but the same falloff.
  if (std::any_of(profile.slider.begin(), profile.slider.end(), [](const config::Slider& s) { return s.moves_fixed; })) {
    unrestricted_weights = compute_seam_weights(mesh, profile.seam_falloff, {});
  }
  // The welded mesh is built with the restricted weights, also when some sliders use the
  // unrestricted ones.
  WeldedMesh welded = weld_mesh(mesh, seam_weights);

  CompileState state{slider_set, profile, mesh, welded, seam_weights, unrestricted_weights, {}, {}, {},
                     OffsetMap(mesh), OffsetMap(mesh)};
  state.base_positions.reserve(mesh.size());
  for (const Submesh& submesh : mesh) state.base_positions.push_back(submesh.positions);
  // Regions are stored as pointers into the profile, so the config must not change while the
  // sliders compile.
  for (const config::Region& region : profile.region) state.regions[region.id] = &region;

  std::vector<CompiledSlider> sliders;
  sliders.reserve(profile.slider.size());
  // The order of the profile is kept, and each slider sees the ones finished before it. The first
  // failure ends the compile, and no partial model is returned.
  for (const config::Slider& slider : profile.slider) {
    auto compiled = compile_slider(state, slider, sliders);
    if (!compiled) return std::unexpected(compiled.error());
    sliders.push_back(std::move(*compiled));
  }

  MorphModel model;
  model.sliders = std::move(sliders);
  // `state` refers to `welded` and `mesh`, so they are moved into the model only now, when the
  // last slider has been compiled.
  model.welded = std::move(welded);
  model.keep_sides = profile.keep_sides;
  model.base = std::move(mesh);
  return model;
}

}  // namespace tvl::morph
