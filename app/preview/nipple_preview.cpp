// The nipple overlay preview: binding by the nearest of the triangles with the nearest
// centroids (a k-d tree over the body's triangle centroids, then the exact closest point on
// each candidate by Ericson's Voronoi-region test), placing by barycentric weights plus a
// height along the face normal, and the preview mesh shaped by the nipple effects.
#include "app/preview/nipple_preview.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/bodies/slider_sets.h"
#include "app/bodies/walk_arms.h"
#include "app/body_loader.h"
#include "app/jobs.h"
#include "app/preview/body_upload.h"
#include "app/settings/user_folders.h"
#include "core/base/log.h"
#include "core/refit/geometry.h"
#include "core/refit/kd_tree.h"
#include "red4/bodies/areola.h"
#include "red4/bodies/companions.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"

namespace tvl::app::preview {

namespace {

using refit::cross;
using refit::dot;
using refit::length_sq;
using refit::normalize_or_zero;

// [SECTION] Binding

// One whole body triangle of a masked part: the part and its three vertex indices.
struct BodyTriangle {
  uint32_t submesh = 0;
  uint32_t a = 0, b = 0, c = 0;
};

// The overlay merged into one vertex list (positions are only needed while binding).
struct MergedOverlay {
  std::vector<glm::vec3> positions;
  std::vector<uint32_t> indices;
  std::vector<glm::vec2> uv0, uv1;
};

// Merges the paired submeshes; nothing when a pair lacks a texture set or one of its sets
// does not hold one entry per position. Triangles naming a vertex outside their submesh are
// dropped, as is a trailing partial one.
std::optional<MergedOverlay> merge_overlay(std::span<const morph::Submesh> overlay, std::span<const OverlayUvSet> uv_sets) {
  MergedOverlay merged;
  const size_t count = std::min(overlay.size(), uv_sets.size());
  for (size_t i = 0; i < count; ++i) {
    const morph::Submesh& part = overlay[i];
    const OverlayUvSet& sets = uv_sets[i];
    if (!sets.uv0 || !sets.uv1) return std::nullopt;
    if (sets.uv0->size() != part.positions.size() || sets.uv1->size() != part.positions.size()) return std::nullopt;
    const auto base = static_cast<uint32_t>(merged.positions.size());
    const auto local_count = static_cast<uint64_t>(part.positions.size());
    merged.positions.insert(merged.positions.end(), part.positions.begin(), part.positions.end());
    merged.uv0.insert(merged.uv0.end(), sets.uv0->begin(), sets.uv0->end());
    merged.uv1.insert(merged.uv1.end(), sets.uv1->begin(), sets.uv1->end());
    for (size_t t = 0; t + 3 <= part.indices.size(); t += 3) {
      const uint32_t a = part.indices[t], b = part.indices[t + 1], c = part.indices[t + 2];
      if (a >= local_count || b >= local_count || c >= local_count) continue;
      merged.indices.insert(merged.indices.end(), {base + a, base + b, base + c});
    }
  }
  return merged;
}

// The whole triangles of the masked body parts, in part and index order; a triangle naming a
// vertex outside its part is skipped.
std::vector<BodyTriangle> collect_body_triangles(std::span<const morph::Submesh> body, std::span<const uint8_t> mask) {
  std::vector<BodyTriangle> triangles;
  const size_t count = std::min(body.size(), mask.size());
  for (size_t j = 0; j < count; ++j) {
    if (mask[j] == 0) continue;
    const morph::Submesh& part = body[j];
    const auto vertex_count = static_cast<uint64_t>(part.positions.size());
    for (size_t t = 0; t + 3 <= part.indices.size(); t += 3) {
      const uint32_t a = part.indices[t], b = part.indices[t + 1], c = part.indices[t + 2];
      if (a >= vertex_count || b >= vertex_count || c >= vertex_count) continue;
      triangles.push_back({static_cast<uint32_t>(j), a, b, c});
    }
  }
  return triangles;
}

// The corners of a collected triangle at the body's base positions.
std::array<glm::vec3, 3> triangle_corner_positions(std::span<const morph::Submesh> body, const BodyTriangle& triangle) {
  const std::vector<glm::vec3>& positions = body[triangle.submesh].positions;
  return {positions[triangle.a], positions[triangle.b], positions[triangle.c]};
}

// (A + B + C) / 3 of every collected triangle.
std::vector<refit::Vec3> triangle_centroids(std::span<const morph::Submesh> body, std::span<const BodyTriangle> triangles) {
  std::vector<refit::Vec3> centroids;
  centroids.reserve(triangles.size());
  for (const BodyTriangle& triangle : triangles) {
    const auto [a, b, c] = triangle_corner_positions(body, triangle);
    centroids.push_back((a + b + c) / 3.0f);
  }
  return centroids;
}

// u·A + v·B + w·C.
glm::vec3 weighted_point(const std::array<float, 3>& weights, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
  return weights[0] * a + weights[1] * b + weights[2] * c;
}

// The best candidate so far: its place in the triangle list, weights and squared distance.
struct Candidate {
  uint32_t triangle = 0;
  std::array<float, 3> weights{};
  float dist_sq = 0.0f;
};

// The candidate triangle whose closest point lies nearest to `p`; on equal squared distances
// (compared in IEEE total order) the earlier candidate, the one with the nearer centroid, stays.
Candidate nearest_candidate_triangle(glm::vec3 p, std::span<const refit::Neighbor> candidates,
                                     std::span<const morph::Submesh> body, std::span<const BodyTriangle> triangles) {
  auto measure = [&](uint32_t index) {
    const auto [a, b, c] = triangle_corner_positions(body, triangles[index]);
    const std::array<float, 3> weights = closest_point_barycentric(p, a, b, c);
    return Candidate{index, weights, length_sq(p - weighted_point(weights, a, b, c))};
  };
  Candidate best = measure(candidates.front().index);
  for (const refit::Neighbor& neighbor : candidates.subspan(1)) {
    const Candidate next = measure(neighbor.index);
    if (refit::total_less(next.dist_sq, best.dist_sq)) best = next;
  }
  return best;
}

// Binds every merged vertex to its nearest candidate triangle.
std::vector<OverlayBinding> bind_overlay_vertices(std::span<const glm::vec3> vertices, std::span<const morph::Submesh> body,
                                                  std::span<const BodyTriangle> triangles, const refit::KdTree& tree) {
  std::vector<OverlayBinding> bindings;
  bindings.reserve(vertices.size());
  std::array<refit::Neighbor, kOverlayCandidates> buffer{};
  for (const glm::vec3 p : vertices) {
    const size_t found = refit::kd_nearest_into(tree, p, buffer);
    // the tree holds at least one point, so only a position that is not a number finds none
    if (found == 0) throw std::logic_error("candidates");
    const Candidate best = nearest_candidate_triangle(p, std::span(buffer).first(found), body, triangles);
    const BodyTriangle& triangle = triangles[best.triangle];
    const auto [a, b, c] = triangle_corner_positions(body, triangle);
    const glm::vec3 n = normalize_or_zero(cross(b - a, c - a));
    // a degenerate face has no normal: the vertex sits on the weighted corners
    const float offset = refit::any_nonzero(n) ? dot(p - weighted_point(best.weights, a, b, c), n) : 0.0f;
    bindings.push_back({triangle.submesh, triangle.a, triangle.b, triangle.c, best.weights, offset});
  }
  return bindings;
}

// [SECTION] Placing

// A corner of a binding's triangle in per-submesh positions; outside them is an internal failure.
glm::vec3 shaped_corner(std::span<const std::vector<glm::vec3>> positions, uint64_t submesh, uint64_t vertex) {
  if (submesh >= positions.size() || vertex >= positions[submesh].size())
    throw std::logic_error(fmt::format("overlay binding to vertex {} of submesh {} is past the body's positions", vertex, submesh));
  return positions[submesh][vertex];
}

// The corners of a binding's triangle in per-submesh positions.
std::array<glm::vec3, 3> shaped_triangle_corners(std::span<const std::vector<glm::vec3>> positions,
                                                 const OverlayBinding& binding) {
  return {shaped_corner(positions, binding.submesh, binding.a), shaped_corner(positions, binding.submesh, binding.b),
          shaped_corner(positions, binding.submesh, binding.c)};
}

// Every binding's vertex on the given positions, in binding order.
void place_overlay_vertices(std::span<const OverlayBinding> bindings, std::span<const std::vector<glm::vec3>> positions,
                            std::vector<glm::vec3>& placed) {
  placed.clear();
  placed.reserve(bindings.size());
  for (const OverlayBinding& binding : bindings) {
    const auto [a, b, c] = shaped_triangle_corners(positions, binding);
    const glm::vec3 n = normalize_or_zero(cross(b - a, c - a));
    placed.push_back(weighted_point(binding.weights, a, b, c) + binding.offset * n);
  }
}

// [SECTION] Painted nipples

// The skin's luminance read at a position of the overlay's skin set: v counts up the image,
// and with a placement the body's texture is one rectangle of the combined image.
red4::LuminanceSampler preview_luminance_sampler(const red4::LuminanceMap& map,
                                                 const std::optional<bodies::SkinPlacement>& placement) {
  return [&map, placement](glm::vec2 uv) -> std::optional<float> {
    float u = uv.x;
    float t = 1.0f - uv.y;
    if (placement) {
      u = bodies::wrap_texture_coordinate(u) * placement->u_scale + placement->u_offset;
      t = bodies::wrap_texture_coordinate(t) * placement->v_scale;
    }
    return red4::sample_luminance(map, {u, 1.0f - t});
  };
}

// "[(u, v), none]": slot 0 (side +1), then slot 1.
std::string painted_text(const red4::PaintedCenters& painted) {
  auto slot = [](const std::optional<glm::vec2>& center) {
    return center ? fmt::format("({:.4f}, {:.4f})", center->x, center->y) : std::string("none");
  };
  return fmt::format("[{}, {}]", slot(painted.centers[0]), slot(painted.centers[1]));
}

// The painted areolas this build shapes with: the kept ones; none for now without a skin; else
// found once (none for a texture that cannot be read) and kept.
red4::PaintedCenters painted_nipples(NippleOverlayPreview& overlay, std::span<const glm::vec3> placed,
                                     const std::optional<bodies::SkinPlacement>& placement, const SkinImage* skin) {
  if (overlay.painted) return *overlay.painted;
  if (skin == nullptr) return {};
  const std::optional<red4::LuminanceMap> map = red4::luminance_map(skin->width, skin->height, skin->rgba);
  if (!map) {
    overlay.painted = red4::PaintedCenters{};
    return *overlay.painted;
  }
  const red4::PaintedCenters found =
      red4::find_areola(placed, overlay.indices, overlay.uv0, overlay.uv1, preview_luminance_sampler(*map, placement));
  TVL_DEBUG(kNipplePreviewLogTarget, "nipple overlay {}: painted nipples at {}", overlay.body_key, painted_text(found));
  overlay.painted = found;
  return found;
}

}  // namespace

// [SECTION] Loading

job::NippleOverlayLoaded load_nipple_overlay(const NippleOverlayJob& request) {
  const red4::PipelineContext context{settings::data_folder(), *request.runner, request.game};
  const red4::StatusFn no_progress = [](std::string_view) {};
  auto failed = [&request](const red4::Red4Error& error) {
    return job::NippleOverlayLoaded{request.body_key, std::unexpected(error.display())};
  };
  const auto exported = red4::export_mesh_cached(context, request.depot_path, no_progress);
  if (!exported) return failed(exported.error());
  const auto mesh = red4::load_exported_mesh(*exported);
  if (!mesh) return failed(mesh.error());
  const std::vector<bool> flags = red4::top_lod_mask(*mesh);
  const std::vector<morph::Submesh> kept = keep_first_lod_submeshes(red4::glb_submeshes(*mesh), flags);
  const std::vector<OverlayUvSet> uv_sets = overlay_uv_sets(*mesh, flags);
  return job::NippleOverlayLoaded{
      request.body_key, make_nipple_overlay_mesh(request.body_key, kept, uv_sets, request.body_parts, request.bind_mask)};
}

void start_nipple_overlay_loader(App& app, NippleOverlayJob request) {
  start_body_loader(app, std::move(request), load_nipple_overlay, [](std::string key, std::string error) -> JobMessage {
    return job::NippleOverlayLoaded{std::move(key), std::unexpected(std::move(error))};
  });
}

std::optional<std::string> nipple_overlay_depot_path(const BodyEntry& entry) {
  if (entry.imported) return std::nullopt;
  for (const red4::CompanionMesh* row : red4::companions_of_body(entry.depot_path)) {
    if (row->kind == red4::CompanionKind::Nipple) return red4::companion_mesh_depot_path(*row);
  }
  return std::nullopt;
}

std::vector<uint8_t> overlay_bind_mask(const std::vector<bool>& first_lod, size_t own_parts) {
  std::vector<uint8_t> mask(first_lod.size(), 0);
  for (size_t i = 0; i < first_lod.size() && i < own_parts; ++i) mask[i] = first_lod[i] ? 1 : 0;
  return mask;
}

std::vector<morph::Submesh> keep_first_lod_submeshes(std::vector<morph::Submesh> submeshes, const std::vector<bool>& flags) {
  std::vector<morph::Submesh> kept;
  for (size_t i = 0; i < submeshes.size() && i < flags.size(); ++i) {
    if (flags[i]) kept.push_back(std::move(submeshes[i]));
  }
  return kept;
}

std::vector<OverlayUvSet> overlay_uv_sets(const red4::GlbMesh& mesh, const std::vector<bool>& flags) {
  std::vector<OverlayUvSet> sets;
  for (size_t i = 0; i < mesh.primitives.size() && i < flags.size(); ++i) {
    if (flags[i]) sets.push_back({mesh.primitives[i].uv0, mesh.primitives[i].uv1});
  }
  return sets;
}

// [SECTION] Binding

std::optional<NippleOverlayPreview> make_nipple_overlay_mesh(std::string body_key, std::span<const morph::Submesh> overlay,
                                                             std::span<const OverlayUvSet> uv_sets,
                                                             std::span<const morph::Submesh> body,
                                                             std::span<const uint8_t> body_mask) {
  std::optional<MergedOverlay> merged = merge_overlay(overlay, uv_sets);
  if (!merged) return std::nullopt;
  const std::vector<BodyTriangle> triangles = collect_body_triangles(body, body_mask);
  if (triangles.empty() || merged->positions.empty()) return std::nullopt;

  const refit::KdTree tree = refit::build_kd_tree(triangle_centroids(body, triangles));
  std::vector<OverlayBinding> bindings = bind_overlay_vertices(merged->positions, body, triangles, tree);
  return NippleOverlayPreview{std::move(body_key),     std::move(merged->indices), std::move(merged->uv0),
                              std::move(merged->uv1), std::move(bindings),        std::nullopt};
}

std::array<float, 3> closest_point_barycentric(glm::vec3 p, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
  const glm::vec3 ab = b - a, ac = c - a;
  const glm::vec3 ap = p - a;
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return {1.0f, 0.0f, 0.0f};

  const glm::vec3 bp = p - b;
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return {0.0f, 1.0f, 0.0f};

  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
    const float t = d1 / (d1 - d3);
    return {1.0f - t, t, 0.0f};
  }

  const glm::vec3 cp = p - c;
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return {0.0f, 0.0f, 1.0f};

  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
    const float t = d2 / (d2 - d6);
    return {1.0f - t, 0.0f, t};
  }

  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
    const float t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return {0.0f, 1.0f - t, t};
  }

  const float s = 1.0f / (va + vb + vc);
  const float v = vb * s, w = vc * s;
  return {1.0f - v - w, v, w};
}

// [SECTION] Placing and the preview mesh

std::vector<glm::vec3> collect_positions(std::span<const OverlayBinding> bindings,
                                         std::span<const std::vector<glm::vec3>> positions) {
  std::vector<glm::vec3> placed;
  place_overlay_vertices(bindings, positions, placed);
  return placed;
}

PreviewBuffers build_nipple_preview(NippleOverlayPreview& overlay, std::span<const std::vector<glm::vec3>> positions,
                                    float size, float protrusion, const std::optional<bodies::SkinPlacement>& placement,
                                    const SkinImage* skin) {
  const std::vector<glm::vec3> placed = collect_positions(overlay.bindings, positions);
  const red4::PaintedCenters painted = painted_nipples(overlay, placed, placement, skin);
  auto [shaped, uvs] = red4::shape_nipple_overlay(placed, overlay.indices, overlay.uv0, overlay.uv1, size, protrusion, painted);

  // the skin set counts v up the image; the renderer reads rows from the top
  for (glm::vec2& uv : uvs) uv.y = 1.0f - uv.y;
  if (placement) bodies::place_texture_coordinates(uvs, placement->u_offset, placement->u_scale, placement->v_scale);

  // the whole overlay lies inside the intimate-area blur
  const std::vector<float> blur(shaped.size(), 1.0f);
  const PreviewMesh mesh{shaped, overlay.indices, {}, uvs, blur};
  return build_preview_buffers(std::span(&mesh, 1));
}

void apply_nipple_overlay_loaded(App& app, job::NippleOverlayLoaded&& message) {
  if (!loaded_body_is(app, message.body_key)) return;
  if (!message.overlay) {
    TVL_WARN(kAppLogTarget, "nipple overlay: {}", message.overlay.error());
    return;
  }
  app.preview.nipple_overlay = std::move(*message.overlay);
  // the shape is the same, so the preview's step would not upload again: the overlay goes up now
  redraw_body_look(app);
}

}  // namespace tvl::app::preview
