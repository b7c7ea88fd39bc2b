// The reference head: choosing it, the open-border search both neck measurements use (corners
// welded on the 0.1 mm grid, edge-use counts in flat arrays, union-find over the open edges),
// the fit onto the body's neck, the worker that loads it and its way into the App.
#include "app/preview/head.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/base/body_loader.h"
#include "app/base/jobs.h"
#include "app/render/panel.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/status.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/base/text.h"
#include "core/morph/open_edges.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"

namespace tvl::app::preview {

namespace {

// A loop needs more vertices than this to be measured.
constexpr size_t kLoopMinVertices = 5;
// A neck opening is wider than this (metres) and centred closer than this to x = 0 (metres).
constexpr float kNeckMinRadius = 0.001f;
constexpr float kNeckMaxOffCentre = 0.04f;
// Head scale limits, used when the head's opening lies above this height (metres).
constexpr float kScaleMin = 0.85f;
constexpr float kScaleMax = 1.2f;
constexpr float kScaledAbove = 0.1f;
// The neck flare fades out over this height above the head's opening (metres).
constexpr float kFlareFade = 0.08f;

// One marker serves three tables: a vertex without an id yet, an id on no open edge, and a root
// without a loop yet. It must be tested before the value is used as an index.
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Folds the grid coordinates in one after another with a multiply and a shift between, so the same
// numbers in another order hash differently. The cast to unsigned keeps negative coordinates well
// defined.
struct GridPointHash {
  size_t operator()(const morph::GridPoint& p) const {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int64_t part : p) {
      h ^= static_cast<uint64_t>(part);
      h *= 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    return static_cast<size_t>(h);
  }
};

// The root of `id`; the searched id then points straight at it.
uint32_t find_root(std::vector<uint32_t>& parent, uint32_t id) {
  // The id must already have a parent: on a kNone entry the walk would index far past the list.
  uint32_t root = id;
  while (parent[root] != root) root = parent[root];
  // Only the searched id is repointed, not the ids passed on the way. With 3 under 2 under 1, a
  // search for 3 puts 3 under 1 and leaves 2 as it was.
  parent[id] = root;
  return root;
}

// A float as a debug text: shortest round trip, whole numbers with ".0".
std::string debug_float(float value) {
  std::string text = f32_text(value);
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

using HeadResult = std::expected<std::optional<ReferenceHead>, std::string>;

// Has three outcomes: an error text when the export or the load fails, no head when the mesh has
// no neck opening or no vertex, and otherwise a head already moved into the body's space. The
// runner is dereferenced unchecked, so a request must carry one.
HeadResult load_reference_head(const HeadLoadRequest& request) {
  const red4::PipelineContext context{settings::data_folder(), *request.runner, request.game};
  // the head never reaches the status line
  const red4::StatusFn quiet = [](std::string_view) {};
  auto exported = red4::export_mesh_cached(context, request.head_depot_path, quiet);
  if (!exported) return std::unexpected(exported.error().display());
  auto glb = red4::load_exported_mesh(*exported);
  if (!glb) return std::unexpected(glb.error().display());

  // the first level of detail; a primitive past the flag list is dropped
  const std::vector<bool> first_lod = red4::top_lod_mask(*glb);
  // The same test filters the submeshes and their influences, so that entry i of both lists keeps
  // meaning the same primitive.
  const auto kept = [&](size_t i) { return i < first_lod.size() && first_lod[i]; };
  ReferenceHead head;
  std::vector<morph::Submesh> submeshes = red4::glb_submeshes(*glb);
  for (size_t i = 0; i < submeshes.size(); ++i)
    if (kept(i)) head.submeshes.push_back(std::move(submeshes[i]));
  std::vector<std::optional<red4::InfluenceLists>> influences = red4::submesh_influences(*glb);
  for (size_t i = 0; i < influences.size(); ++i)
    if (kept(i)) head.influences.push_back(std::move(influences[i]));

  // Moves the vertices in place, so the bounds further down have to be taken after it to enclose
  // the head where it is shown.
  const std::optional<HeadFit> fit = fit_head_to_body(head.submeshes, request.body_neck);
  if (!fit) return std::nullopt;
  head.skin_joints = red4::skin_joint_names(*glb);
  // The joints get the same scale and shift as the vertices but no flare, which is a widening of
  // the neck's surface only.
  for (red4::SkinJoint& joint : head.skin_joints) joint.translation = fit_head_point(*fit, joint.translation, false);

  // The box starts inside out, so the first vertex sets both corners; if it is still inverted
  // after the loops, there was nothing to measure.
  constexpr float kMax = std::numeric_limits<float>::max();
  head.bounds = {glm::vec3(kMax), glm::vec3(-kMax)};
  for (const morph::Submesh& submesh : head.submeshes) {
    for (const glm::vec3& p : submesh.positions) {
      head.bounds.min = glm::min(head.bounds.min, p);
      head.bounds.max = glm::max(head.bounds.max, p);
    }
  }
  if (head.bounds.min.x > head.bounds.max.x) return std::nullopt;  // no vertex at all
  return head;
}

}  // namespace

// Picks the head from the file name alone, ignoring case and accepting either slash. For
// "x/t0_000_pwa_base.mesh" the name is "t0_000_pwa_base.mesh", its third field is "pwa", and the
// feminine head is chosen.
std::optional<std::string_view> head_mesh_for_body(std::string_view depot_path) {
  std::string path = ascii_lower(depot_path);
  std::ranges::replace(path, '/', '\\');
  const size_t slash = path.rfind('\\');
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name.find("_head") != std::string_view::npos) return std::nullopt;  // the mesh carries its own

  // the third "_" field: after the second "_", up to the next one
  const size_t first = name.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = name.find('_', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const size_t end = name.find('_', second + 1);
  const std::string_view field = name.substr(second + 1, end == std::string_view::npos ? std::string_view::npos : end - second - 1);
  // Two underscores in a row leave the third field empty, as in "a_b__c".
  if (field.empty()) return std::nullopt;

  // The two-letter prefixes have to be tested before the bare "p", which turns away every other
  // field starting with that letter.
  if (field.starts_with("pw")) return kFeminineHeadMesh;
  if (field.starts_with("pm")) return kMasculineHeadMesh;
  if (field.starts_with('p')) return std::nullopt;
  if (field.starts_with('w')) return kFeminineHeadMesh;
  if (field.starts_with('m')) return kMasculineHeadMesh;
  return std::nullopt;
}

// Each result is a connected group of open-edge points, listed in id order and not along the
// border. Two openings that share a welded point come back as one group.
std::vector<OpenLoop> find_open_loops(std::span<const morph::Submesh> submeshes) {
  // key every corner on the grid; ids in first-seen order, each keeping its first position
  size_t vertex_total = 0, index_total = 0;
  for (const morph::Submesh& submesh : submeshes) {
    vertex_total += submesh.positions.size();
    index_total += submesh.indices.size();
  }
  // The map spans all submeshes, so corners that meet on the grid share an id across parts and a
  // closed seam between two parts does not count as an opening.
  std::unordered_map<morph::GridPoint, uint32_t, GridPointHash> ids;
  ids.reserve(vertex_total);
  std::vector<glm::vec3> first_position;
  first_position.reserve(vertex_total);
  std::vector<uint32_t> triangle_ids;
  triangle_ids.reserve(index_total);
  std::vector<uint32_t> vertex_id;
  for (const morph::Submesh& submesh : submeshes) {
    const size_t count = submesh.positions.size();
    // Ids are cached per submesh, because vertex numbers start again in each; a vertex used by
    // several triangles is then hashed once.
    vertex_id.assign(count, kNone);
    const auto id_of = [&](uint32_t vertex) {
      if (vertex_id[vertex] == kNone) {
        const glm::vec3& p = submesh.positions[vertex];
        const auto [it, added] = ids.try_emplace(morph::grid_point(p), static_cast<uint32_t>(first_position.size()));
        if (added) first_position.push_back(p);
        vertex_id[vertex] = it->second;
      }
      return vertex_id[vertex];
    };
    const std::vector<uint32_t>& indices = submesh.indices;
    // Leftover indices that form no whole triangle are ignored: of 8 indices, 6 are read.
    const size_t full = indices.size() - indices.size() % 3;
    for (size_t t = 0; t < full; t += 3) {
      const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
      if (a >= count || b >= count || c >= count) continue;  // outside input: never read past the positions
      triangle_ids.insert(triangle_ids.end(), {id_of(a), id_of(b), id_of(c)});
    }
  }
  const uint32_t id_count = static_cast<uint32_t>(first_position.size());

  // edges used exactly once, joined by union-find
  const std::vector<uint32_t> open = morph::open_edge_ends(triangle_ids, id_count);
  std::vector<uint32_t> parent(id_count, kNone);  // kNone: on no open edge
  // The list holds the two ends of each open edge side by side, hence the step of two.
  for (size_t e = 0; e + 1 < open.size(); e += 2) {
    const uint32_t a = open[e], b = open[e + 1];
    // An id becomes its own root the first time an open edge touches it, which find_root below
    // relies on.
    if (parent[a] == kNone) parent[a] = a;
    if (parent[b] == kNone) parent[b] = b;
    const uint32_t root_a = find_root(parent, a), root_b = find_root(parent, b);
    if (root_a != root_b) parent[root_b] = root_a;
  }

  // one loop per root
  std::vector<OpenLoop> loops;
  std::vector<uint32_t> loop_of_root(id_count, kNone);
  // Walking the ids upwards makes the order of the loops, and of the points in each, depend only
  // on the input order.
  for (uint32_t id = 0; id < id_count; ++id) {
    if (parent[id] == kNone) continue;
    const uint32_t root = find_root(parent, id);
    if (loop_of_root[root] == kNone) {
      loop_of_root[root] = static_cast<uint32_t>(loops.size());
      loops.emplace_back();
    }
    loops[loop_of_root[root]].push_back(first_position[id]);
  }
  return loops;
}

// Measures a loop by the average of its points and their mean horizontal distance from it; height
// plays no part in the radius. The sums run in double to limit rounding.
std::optional<NeckRing> neck_candidate(std::span<const glm::vec3> loop) {
  if (loop.size() <= kLoopMinVertices) return std::nullopt;
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (const glm::vec3& p : loop) {
    sx += p.x;
    sy += p.y;
    sz += p.z;
  }
  const double n = static_cast<double>(loop.size());
  NeckRing ring{static_cast<float>(sx / n), static_cast<float>(sy / n), static_cast<float>(sz / n), 0.0f};
  double distance = 0.0;
  for (const glm::vec3& p : loop) distance += std::hypot(double{p.x} - ring.center_x, double{p.y} - ring.center_y);
  ring.radius = static_cast<float>(distance / n);
  // Written as negated comparisons so that a NaN radius or centre is rejected too.
  if (!(ring.radius > kNeckMinRadius) || !(std::abs(ring.center_x) < kNeckMaxOffCentre)) return std::nullopt;
  return ring;
}

std::optional<NeckRing> find_neck_ring(std::span<const morph::Submesh> submeshes) {
  std::optional<NeckRing> highest;
  for (const OpenLoop& loop : find_open_loops(submeshes)) {
    const std::optional<NeckRing> ring = neck_candidate(loop);
    // On equal heights the loop found first stays.
    if (ring && (!highest || ring->center_z > highest->center_z)) highest = ring;
  }
  return highest;
}

// Rewrites the head's vertices in place when it succeeds and leaves them untouched when no opening
// qualifies.
std::optional<HeadFit> fit_head_to_body(std::span<morph::Submesh> head, const NeckRing& body) {
  // the head's neck opening: its lowest candidate
  std::optional<NeckRing> lowest;
  for (const OpenLoop& loop : find_open_loops(head)) {
    const std::optional<NeckRing> ring = neck_candidate(loop);
    if (ring && (!lowest || ring->center_z < lowest->center_z)) lowest = ring;
  }
  if (!lowest) return std::nullopt;

  HeadFit fit{*lowest, body, 1.0f};
  // A body neck at 1.5 over a head opening at 1.6 gives 0.9375, while 1.0 over 1.6 gives 0.625 and
  // is raised to 0.85. An opening at or below the threshold keeps scale 1, which also avoids
  // dividing by a height near zero.
  if (lowest->center_z > kScaledAbove) fit.scale = std::clamp(body.center_z / lowest->center_z, kScaleMin, kScaleMax);
  TVL_DEBUG(kHeadLogTarget, "head stand-in: neck at ({}, {}, {}) r {:.3f}, head base r {:.3f}: scale {:.2f}, neck flare {:.2f}",
            debug_float(body.center_x), debug_float(body.center_y), debug_float(body.center_z), body.radius,
            lowest->radius, fit.scale, fit.flare());
  for (morph::Submesh& submesh : head)
    for (glm::vec3& p : submesh.positions) p = fit_head_point(fit, p, true);
  return fit;
}

// Maps the head's opening centre exactly onto the body's, scaling around it. The flare acts on x
// and y only, so it never changes heights.
glm::vec3 fit_head_point(const HeadFit& fit, glm::vec3 point, bool flare) {
  const NeckRing& h = fit.head;
  const NeckRing& b = fit.body;
  float k = 1.0f;
  if (flare) {
    // smoothstep from the full flare at the opening to none kFlareFade above it
    const float g = fit.flare();
    // Points below the opening clamp to 0 and take the full flare. At 0.04 above it t is 0.5, so a
    // flare of 1.2 has dropped halfway, to 1.1.
    const float t = std::clamp((point.z - h.center_z) / kFlareFade, 0.0f, 1.0f);
    k = g + (1.0f - g) * t * t * (3.0f - 2.0f * t);
  }
  const float s = fit.scale;
  return {k * s * (point.x - h.center_x) + b.center_x, k * s * (point.y - h.center_y) + b.center_y,
          s * (point.z - h.center_z) + b.center_z};
}

// Works from the request alone and sends the body key back with the result, which lets
// apply_head_loaded recognise a head meant for another body.
job::HeadLoaded head_loader(const HeadLoadRequest& request) {
  return job::HeadLoaded{request.body_key, load_reference_head(request)};
}

void start_head_loader(App& app, HeadLoadRequest request) {
  // The second callback wraps an error text in the same message type, so a failure also ends up in
  // apply_head_loaded.
  start_body_loader(app, std::move(request), head_loader, [](std::string key, std::string error) -> JobMessage {
    return job::HeadLoaded{std::move(key), std::unexpected(std::move(error))};
  });
}


void apply_reference_head(App& app, ReferenceHead head) {
  // The camera was framed on the body alone, so its bounds are extended to take in the head.
  grow_view_bounds(app.preview.view.camera, head.bounds.min, head.bounds.max);
  // Without a rig the head is still stored and shown, just with no skins bound.
  if (app.shaping.loaded && app.shaping.loaded->rig) {
    const RigRemap remap = bind_mesh_to_rig(*app.shaping.loaded->rig, head.skin_joints, "the reference head");
    std::vector<PrimitiveSkin> skins;
    skins.reserve(head.influences.size());
    for (const std::optional<red4::InfluenceLists>& influences : head.influences)
      skins.push_back(primitive_skin(influences, remap));
    head.skins = std::move(skins);
  }
  // The head must be stored before the upload, which reads it from the App.
  app.preview.head = std::move(head);
  upload_head_stand_in(app);
}

void upload_head_stand_in(App& app) {
  if (!app.preview.head || !app.preview.renderer) return;
  std::vector<PreviewMesh> meshes;
  meshes.reserve(app.preview.head->submeshes.size());
  for (const morph::Submesh& submesh : app.preview.head->submeshes) meshes.push_back({submesh.positions, submesh.indices});
  // The buffers are built before the lock is taken, so the renderer's mutex is held only for the
  // handover.
  PreviewBuffers buffers = build_preview_buffers(meshes);
  std::lock_guard lock(app.preview.renderer->mutex);
  set_head_mesh(app.preview.renderer->renderer, std::move(buffers));
}

void apply_head_loaded(App& app, job::HeadLoaded&& message) {
  // The body may have changed while the head was loading; this check comes first so that a late
  // result neither logs a warning nor replaces anything.
  if (!loaded_body_is(app, message.body_key)) return;
  if (!message.head) {
    TVL_WARN(kAppLogTarget, "head stand-in: {}", message.head.error());
    return;
  }
  // Having no head is a normal result, so it passes without a warning.
  if (!*message.head) return;
  apply_reference_head(app, std::move(**message.head));
}

}  // namespace tvl::app::preview
