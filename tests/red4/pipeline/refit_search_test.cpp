// The body grid's nearest-vertex and closest-point answers against the k-d tree's, on the
// sample game's bodies: thousands of garment points (the sample garments' own vertices, random
// points around the skin at several distances, points on body vertices and between
// duplicates), several seeds, every answer compared bit for bit; and whole refits and
// transfers of the sample garments through the grid and through the tree alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/refit/garment_refit.h"
#include "core/refit/push_out.h"
#include "core/refit/vertex_grid.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/refit_garments.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_game_cache.h"

namespace tvl::red4 {
namespace refit_search_test {

using refit::Neighbor;
using refit::Vec3;

constexpr std::string_view kBodies[] = {
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh",
    "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh",
    "base\\characters\\common\\base_bodies\\man_fat\\t0_000_mf_base__full.mesh",
};

// The whole sample game, for the tests that read its garments (kept once for this program:
// each test runs in a process of its own).
const testkit::SampleGame& game() {
  static const testkit::SampleGame built = testkit::kept_sample_game({});
  return built;
}

// Its bodies alone, the same bytes at a fraction of the cost: most tests read nothing else.
const testkit::SampleGame& bodies() {
  static const testkit::SampleGame built = testkit::kept_sample_game({}, true);
  return built;
}

GlbMesh mesh_of(std::string_view depot_path) {
  const testkit::SampleFile* file = bodies().find(depot_path);
  if (file == nullptr) file = game().find(depot_path);
  EXPECT_NE(file, nullptr) << depot_path;
  auto document = testkit::parse_resource(file->bytes);
  return *read_glb_mesh(*testkit::mesh_glb(*document));
}

// The body's first level of detail shaped by a seeded random stretch, as a refit target.
refit::RefitTarget shaped_target(std::string_view depot_path, uint32_t seed) {
  const GlbMesh body = mesh_of(depot_path);
  const std::vector<morph::Submesh> parts = glb_submeshes(body);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> stretch(0.97f, 1.05f);
  const glm::vec3 scale{stretch(random), stretch(random), stretch(random)};
  MorphedPositions shaped;
  for (const morph::Submesh& part : parts) {
    shaped.push_back(part.positions);
    for (glm::vec3& p : shaped.back()) p *= scale;
  }
  RefitBody merged = merge_body_submeshes(parts, shaped, top_lod_mask(body));
  return *refit::build_refit_target(std::move(merged.base_positions), std::move(merged.shaped_positions),
                                    std::move(merged.indices));
}

// Every vertex of the sample's garments.
const std::vector<Vec3>& garment_points() {
  static const std::vector<Vec3> points = [] {
    std::vector<Vec3> all;
    for (const testkit::SampleArchive& archive : game().archives)
      for (const testkit::SampleFile& file : archive.files) {
        if (file.depot_path.find("\\garment\\") == std::string::npos || !file.depot_path.ends_with(".mesh")) continue;
        for (const morph::Submesh& submesh : glb_submeshes(mesh_of(file.depot_path)))
          all.insert(all.end(), submesh.positions.begin(), submesh.positions.end());
      }
    return all;
  }();
  return points;
}

// Random points around the surface: on triangles, lifted or sunk along the face by up to 30 cm
// (most within a few centimetres), body vertices themselves and a few far away.
std::vector<Vec3> random_points(const refit::BodySurface& surface, uint32_t seed, size_t count) {
  std::mt19937 random(seed);
  const size_t triangles = surface.indices.size() / 3;
  std::uniform_int_distribution<size_t> triangle(0, triangles - 1);
  std::uniform_int_distribution<size_t> vertex(0, surface.positions.size() - 1);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Vec3> points;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t* corners = &surface.indices[3 * triangle(random)];
    const Vec3& a = surface.positions[corners[0]];
    const Vec3& b = surface.positions[corners[1]];
    const Vec3& c = surface.positions[corners[2]];
    switch (i % 8) {
      case 0:  // a body vertex exactly (duplicates at seams tie)
        points.push_back(surface.positions[vertex(random)]);
        break;
      case 1:  // the middle of an edge: two vertices at one distance
        points.push_back((a + b) * 0.5f);
        break;
      case 2:  // far off
        points.push_back(a + Vec3(unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f) * 1.5f);
        break;
      default: {
        float u = unit(random), v = unit(random);
        if (u + v > 1.0f) u = 1.0f - u, v = 1.0f - v;
        const Vec3 on = a + (b - a) * u + (c - a) * v;
        const Vec3 face = refit::normalize_or_zero(refit::cross(b - a, c - a));
        const float lift = (unit(random) * unit(random) * unit(random)) * 0.33f - 0.03f;
        points.push_back(on + face * lift);
      }
    }
  }
  return points;
}

bool same_bits(const std::vector<Neighbor>& a, const std::vector<Neighbor>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Neighbor)) == 0;
}

bool same_hit(const std::optional<refit::SurfaceHit>& a, const std::optional<refit::SurfaceHit>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::memcmp(&*a, &*b, sizeof(refit::SurfaceHit)) == 0;
}

// Grid and tree agree on the k nearest (k = 1, 6, 8, 13) and on the closest point of both
// surfaces, for every point.
void compare_searches(const refit::RefitTarget& target, const std::vector<Vec3>& points, const std::string& label) {
  size_t mismatches = 0;
  for (const refit::BodySurface* surface : {&target.base, &target.morphed}) {
    ASSERT_FALSE(surface->grid.cell_starts.empty()) << label;
    for (const Vec3& p : points) {
      for (const size_t k : {1, 6, 8, 13}) {
        std::vector<Neighbor> by_tree(k), by_grid(k);
        by_tree.resize(refit::kd_nearest_into(surface->tree, p, by_tree));
        by_grid.resize(refit::grid_nearest(surface->grid, surface->tree, p, by_grid));
        if (!same_bits(by_tree, by_grid) && ++mismatches <= 5) {
          ADD_FAILURE() << label << ": k = " << k << " at (" << p.x << ", " << p.y << ", " << p.z << ")";
        }
      }
      std::vector<Neighbor> nearest(refit::kClosestPointVertices);
      nearest.resize(refit::kd_nearest_into(surface->tree, p, nearest));
      if (!same_hit(refit::closest_surface_point_near(*surface, p, nearest), refit::closest_surface_point(*surface, p)) &&
          ++mismatches <= 5) {
        ADD_FAILURE() << label << ": closest point at (" << p.x << ", " << p.y << ", " << p.z << ")";
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << label << " over " << points.size() << " points";
}

TEST(RefitSearch, GridAnswersAsTheTreeOnSampleBodies) {
  size_t compared = 0;
  for (const std::string_view body : kBodies) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
      const refit::RefitTarget target = shaped_target(body, seed);
      std::vector<Vec3> points = random_points(target.morphed, seed, 3000);
      const std::vector<Vec3>& garments = garment_points();
      for (size_t i = seed - 1; i < garments.size(); i += 3) points.push_back(garments[i]);
      compare_searches(target, points, std::string(body) + " seed " + std::to_string(seed));
      compared += points.size();
    }
  }
  EXPECT_GT(compared, 20000u);
}

// The sunken-sample test from the triangles around a sample's nearest vertex, or from a seed
// within reach, answers as the whole closest-point query, for points on, near, inside and far
// from the skin; the seeds are the nearest vertices of a point up to 2 cm away, as a garment
// corner's are for its triangle's samples.
TEST(RefitSearch, TheNearSurfaceShortcutOfTheSunkenTestAnswersAsTheWholeQuery) {
  size_t shortcut = 0, seeded = 0, sunken = 0, compared = 0;
  std::mt19937 random(59);
  std::uniform_real_distribution<float> offset(-0.02f, 0.02f);
  for (const std::string_view body : kBodies) {
    const refit::RefitTarget target = shaped_target(body, 4);
    ASSERT_TRUE(target.base.every_vertex_on_a_triangle);
    for (const Vec3& p : random_points(target.base, 4, 4000)) {
      const bool whole = refit::is_sunken_sample(target, p);
      ASSERT_EQ(refit::is_sunken_sample_close(target, p, 0.0f), whole) << body << " at (" << p.x << ", " << p.y << ", " << p.z << ")";
      std::vector<uint32_t> seeds;
      bool within = false;
      for (const refit::Neighbor& near : refit::kd_nearest(target.base.tree, p + Vec3(offset(random), offset(random), offset(random)), 6)) {
        seeds.push_back(near.index);
        within = within || refit::length_sq(p - target.base.positions[near.index]) < 0.0099f * 0.0099f;
      }
      seeded += within;
      for (const float corner_clearance : {0.0f, 0.05f}) {
        ASSERT_EQ(refit::is_sunken_sample_close(target, p, corner_clearance, seeds), whole)
            << body << " at (" << p.x << ", " << p.y << ", " << p.z << ") with seeds";
      }
      if (refit::surface_within(target.base, p, 0.0099f)) {
        ++shortcut;
        const std::optional<refit::SurfaceHit> hit = refit::closest_surface_point(target.base, p);
        ASSERT_TRUE(hit.has_value());
        EXPECT_LT(std::fabs(hit->signed_distance), 0.0099f);
      }
      sunken += whole;
      ++compared;
    }
  }
  EXPECT_GT(shortcut, compared / 4);  // the shortcut answered many
  EXPECT_GT(seeded, compared / 10);   // and a seed within reach settled many
  EXPECT_GT(sunken, 100u);            // and the whole query many sunken ones
}

// Whether two lists hold the same bytes.
template <class T>
bool same_list(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Whether two surfaces hold the same lists, tree and grid, byte for byte.
bool same_surface(const refit::BodySurface& a, const refit::BodySurface& b) {
  return same_list(a.positions, b.positions) && same_list(a.indices, b.indices) && same_list(a.normals, b.normals) &&
         same_list(a.triangle_offsets, b.triangle_offsets) && same_list(a.vertex_triangles, b.vertex_triangles) &&
         a.ring_corners && b.ring_corners && same_list(a.ring_corners->next, b.ring_corners->next) &&
         same_list(a.ring_corners->last, b.ring_corners->last) &&
         same_list(a.triangle_corners, b.triangle_corners) && same_list(a.tree.points, b.tree.points) &&
         same_list(a.tree.order, b.tree.order) && same_list(a.tree.boxes, b.tree.boxes) &&
         same_list(a.tree.xs, b.tree.xs) && same_list(a.grid.cell_starts, b.grid.cell_starts) &&
         same_list(a.grid.xs, b.grid.xs) && same_list(a.grid.indices, b.grid.indices) &&
         same_list(a.grid.places, b.grid.places) && a.grid.cell == b.grid.cell;
}

TEST(RefitSearch, ANewShapeOfTheSameBodyKeepsItsBaseAndBuildsWhatAWholeBuildBuilds) {
  const refit::RefitTarget first = shaped_target(kBodies[0], 1);
  const refit::RefitTarget second = shaped_target(kBodies[0], 2);
  const auto rebuilt = refit::rebuild_refit_target(first, second.morphed.positions);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_TRUE(same_surface(rebuilt->base, second.base));
  EXPECT_TRUE(same_surface(rebuilt->morphed, second.morphed));
  EXPECT_TRUE(same_list(rebuilt->displacement, second.displacement));
  EXPECT_TRUE(rebuilt->nipple_bumps.empty());
  // a refit through either is the same
  const std::vector<morph::Submesh> skirt = glb_submeshes(mesh_of(
      "base\\characters\\garment\\citizen_casual\\legs\\l0_031_skirt__circle\\l0_031_pwa_skirt__circle.mesh"));
  const JoinedSubmeshes joined = join_submeshes(skirt);
  const auto by_rebuilt = refit::refit_garment(*rebuilt, joined.positions, joined.indices, {});
  const auto by_built = refit::refit_garment(second, joined.positions, joined.indices, {});
  ASSERT_TRUE(by_rebuilt && by_built);
  EXPECT_TRUE(same_list(by_rebuilt->positions, by_built->positions));

  const std::vector<Vec3> fewer(second.morphed.positions.begin() + 1, second.morphed.positions.end());
  const auto refused = refit::rebuild_refit_target(first, fewer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("base has {} vertices, morphed has {}", fewer.size() + 1, fewer.size()));
}

// A target whose grids are dropped answers every query through its trees alone.
refit::RefitTarget without_grids(refit::RefitTarget target) {
  target.base.grid = {};
  target.morphed.grid = {};
  return target;
}

TEST(RefitSearch, RefitsAndTransfersThroughTheGridMatchTheTreeBitForBit) {
  const refit::RefitTarget target = shaped_target(kBodies[0], 7);
  const refit::RefitTarget tree_only = without_grids(target);
  size_t garments = 0;
  for (const testkit::SampleArchive& archive : game().archives)
    for (const testkit::SampleFile& file : archive.files) {
      if (file.depot_path.find("\\garment\\") == std::string::npos || file.depot_path.find("_pwa_") == std::string::npos ||
          !file.depot_path.ends_with(".mesh"))
        continue;
      const std::vector<morph::Submesh> submeshes = glb_submeshes(mesh_of(file.depot_path));
      const JoinedSubmeshes joined = join_submeshes(submeshes);
      for (const refit::RefitParams& params : {refit::RefitParams{}, refit::RefitParams{.neighbors = 5, .min_gap = 0.006f}}) {
        const auto by_grid = refit::refit_garment(target, joined.positions, joined.indices, params);
        const auto by_tree = refit::refit_garment(tree_only, joined.positions, joined.indices, params);
        ASSERT_TRUE(by_grid && by_tree) << file.depot_path;
        EXPECT_EQ(std::memcmp(by_grid->positions.data(), by_tree->positions.data(), by_grid->positions.size() * sizeof(Vec3)), 0)
            << file.depot_path;
        EXPECT_EQ(by_grid->moved, by_tree->moved) << file.depot_path;
        EXPECT_EQ(std::bit_cast<uint32_t>(by_grid->max_push), std::bit_cast<uint32_t>(by_tree->max_push)) << file.depot_path;
        const auto carried = refit::transfer_garment(target, joined.positions, joined.indices, params);
        const auto carried_by_tree = refit::transfer_garment(tree_only, joined.positions, joined.indices, params);
        ASSERT_TRUE(carried && carried_by_tree);
        EXPECT_EQ(std::memcmp(carried->data(), carried_by_tree->data(), carried->size() * sizeof(Vec3)), 0) << file.depot_path;
      }
      ++garments;
    }
  EXPECT_GT(garments, 3u);
}

}  // namespace refit_search_test
}  // namespace tvl::red4
