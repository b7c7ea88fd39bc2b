// The nipple overlay's areola search and the twin meshes' pairing and move, on data of the
// sizes a build meets: find_areola on both halves of an overlay of about 3,800 vertices over a
// 2048 x 2048 skin map (limit 5 ms), and pair_twin_vertices plus move_twin_vertices of a twin
// of about 20,000 vertices against the sample game's female body on one thread (limit 50 ms).
// Both run for every build of a shaped V; the search also for every body the preview loads.
#include <cmath>
#include <numbers>

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "red4/bodies/areola.h"
#include "red4/bodies/twins.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/sample_game_builder.h"

namespace {

using namespace tvl;

// [SECTION] Areola search

struct OverlayScene {
  std::vector<glm::vec3> positions;
  std::vector<std::uint32_t> indices;
  std::vector<glm::vec2> uv0, uv1;
  red4::LuminanceMap skin;
};

// Two round halves of 40 rings of 48 segments at x = +-0.05 m, their second set a disc of
// 0.03 texture units on the skin; the skin paints each areola 1/169 off the mesh centre.
const OverlayScene& overlay_scene() {
  static const OverlayScene scene = [] {
    constexpr std::uint32_t kRings = 40, kSegments = 48, kSkinSize = 2048;
    const glm::vec2 skin_centers[2] = {{0.31f, 0.62f}, {0.69f, 0.62f}};
    OverlayScene built;
    const float pi = std::numbers::pi_v<float>;
    for (int slot = 0; slot < 2; ++slot) {
      const float side = slot == 0 ? 1.0f : -1.0f;
      const auto center = static_cast<std::uint32_t>(built.positions.size());
      auto ring_vertex = [&](std::uint32_t q, std::uint32_t s) { return center + 1 + (q - 1) * kSegments + s % kSegments; };
      for (std::uint32_t q = 0; q <= kRings; ++q) {
        const float fraction = static_cast<float>(q) / kRings;
        for (std::uint32_t s = 0; s < (q == 0 ? 1u : kSegments); ++s) {
          const float phi = 2.0f * pi * static_cast<float>(s) / kSegments;
          const glm::vec2 direction(std::cos(phi), std::sin(phi));
          built.positions.push_back({side * 0.06f + 0.025f * fraction * direction.x, -0.1f, 1.3f + 0.025f * fraction * direction.y});
          built.uv0.push_back(glm::vec2(slot == 0 ? 0.25f : 0.75f, 0.5f) + 0.2f * fraction * direction);
          built.uv1.push_back(skin_centers[slot] + 0.03f * fraction * direction);
        }
      }
      for (std::uint32_t s = 0; s < kSegments; ++s) built.indices.insert(built.indices.end(), {center, ring_vertex(1, s), ring_vertex(1, s + 1)});
      for (std::uint32_t q = 1; q < kRings; ++q)
        for (std::uint32_t s = 0; s < kSegments; ++s)
          built.indices.insert(built.indices.end(), {ring_vertex(q, s), ring_vertex(q + 1, s), ring_vertex(q + 1, s + 1),
                                                     ring_vertex(q, s), ring_vertex(q + 1, s + 1), ring_vertex(q, s + 1)});
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kSkinSize) * kSkinSize * 4);
    for (std::uint32_t row = 0; row < kSkinSize; ++row) {
      for (std::uint32_t column = 0; column < kSkinSize; ++column) {
        const glm::vec2 uv((column + 0.5f) / kSkinSize, 1.0f - (row + 0.5f) / kSkinSize);
        float level = 190.0f + 10.0f * std::sin(40.0f * uv.x) * std::cos(31.0f * uv.y);  // soft shading
        for (const glm::vec2 c : skin_centers) {
          const float r = std::hypot(uv.x - c.x - red4::per_169(1.0), uv.y - c.y) / red4::per_169(1.6);
          if (r < 1.0f) level = std::min(level, 70.0f + 120.0f * r * r);
        }
        std::uint8_t* pixel = rgba.data() + (static_cast<std::size_t>(row) * kSkinSize + column) * 4;
        pixel[0] = static_cast<std::uint8_t>(level);
        pixel[1] = static_cast<std::uint8_t>(level * 0.8f);
        pixel[2] = static_cast<std::uint8_t>(level * 0.7f);
        pixel[3] = 255;
      }
    }
    built.skin = *red4::luminance_map(kSkinSize, kSkinSize, rgba);
    return built;
  }();
  return scene;
}

void BM_FindAreola(benchmark::State& state) {
  const OverlayScene& scene = overlay_scene();
  const red4::LuminanceSampler sampler = red4::sample_luminance_closure(scene.skin);
  std::size_t found = 0;
  for (auto _ : state) {
    const red4::PaintedCenters painted = red4::find_areola(scene.positions, scene.indices, scene.uv0, scene.uv1, sampler);
    found = painted.centers[0].has_value() + painted.centers[1].has_value();
    benchmark::DoNotOptimize(painted);
  }
  state.counters["vertices"] = static_cast<double>(scene.positions.size());
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_FindAreola)->Unit(benchmark::kMillisecond);

// [SECTION] Twin meshes

struct TwinScene {
  red4::GlbMesh body, twin;
  std::vector<red4::TwinSubmeshPair> submesh_pairs;
  std::vector<red4::Submesh> twin_submeshes;
  red4::MorphedPositions body_game, body_shaped;
  std::size_t twin_vertices = 0;
};

// The sample game's female body (plain and big-breasted variant as its shaped form) and a twin
// of its torso and legs at the first level of detail, 0.3 mm inside them.
const TwinScene& twin_scene() {
  static const TwinScene scene = [] {
    testkit::SampleGameOptions options;
    testkit::SampleGame game;
    const testkit::SampleGameBuilder builder(options, game);
    const testkit::HumanoidShape shape = testkit::sample_player_shape(builder, true);
    const testkit::HumanoidDetail detail = testkit::sample_player_detail();
    const std::vector<testkit::HumanoidBody> bodies = testkit::breast_variant_bodies(shape, detail);
    const testkit::BodyLayout layout = testkit::body_layout(detail.lods);
    TwinScene built;
    built.body = *red4::read_glb_mesh(testkit::parts_glb(bodies[0].parts, bodies[0].skeleton));
    for (const testkit::MeshPart& part : bodies[0].parts) built.body_game.push_back(part.positions);
    for (const testkit::MeshPart& part : bodies.back().parts) built.body_shaped.push_back(part.positions);
    std::vector<testkit::MeshPart> twin_parts;
    for (std::uint32_t index : {layout.torso[0], layout.legs[0]}) {
      testkit::MeshPart part = bodies[0].parts[index];
      testkit::offset_part(part, -0.0003f);
      part.name = testkit::submesh_name(static_cast<std::uint32_t>(twin_parts.size()), 1);
      built.submesh_pairs.push_back({static_cast<std::uint32_t>(twin_parts.size()), index});
      built.twin_vertices += part.positions.size();
      twin_parts.push_back(std::move(part));
    }
    built.twin = *red4::read_glb_mesh(testkit::parts_glb(twin_parts, bodies[0].skeleton));
    built.twin_submeshes = red4::glb_submeshes(built.twin);
    return built;
  }();
  return scene;
}

void BM_PairAndMoveTwin(benchmark::State& state) {
  const TwinScene& scene = twin_scene();
  tbb::task_arena one_thread(1);
  std::size_t pairs = 0;
  for (auto _ : state) {
    one_thread.execute([&] {
      const auto paired = red4::pair_twin_vertices(scene.twin, scene.body, scene.submesh_pairs, {0.0f, 0.0f});
      const auto moved = red4::move_twin_vertices(paired, scene.twin_submeshes, scene.body_game, scene.body_shaped);
      pairs = paired.size();
      benchmark::DoNotOptimize(moved);
    });
  }
  state.counters["twin_vertices"] = static_cast<double>(scene.twin_vertices);
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_PairAndMoveTwin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
