// Garment cloth layout on the sample game's female V body (first level of detail, about
// 27,000 vertices): one layout of the long flared skirt (about 10,000 vertices) on one thread
// (limit 50 ms), body_surface_distance over every skirt vertex (the candidate pass's share of
// it), and twenty garments (the sample's loose skirts, coat and dress of both body kinds) laid
// out at once on the whole pool. The build lays out every picked garment of a shaped V this way.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "bench/ratio_table.h"
#include "core/refit/refit_target.h"
#include "red4/cloth/cloth_bridge.h"
#include "red4/cloth/cloth_layout.h"
#include "red4/glb/geometry.h"
#include "testkit/lib/sample_game_builder.h"

namespace {

using namespace tvl;

// One body kind: the wearer's first level of detail as refit target and body positions, its
// skeleton as the rig (model translations of the joints, no turns).
struct BodyScene {
  testkit::SampleWearer wearer;
  std::vector<glm::vec3> positions;
  std::optional<refit::RefitTarget> target;
  red4::DeformationRig rig;
};

// A garment as the layout reads it, from its glTF.
red4::ClothGarment garment_input(const testkit::SampleWearer& wearer, const std::vector<testkit::MeshPart>& parts) {
  const red4::GlbMesh mesh = *red4::read_glb_mesh(testkit::parts_glb(parts, wearer.body.skeleton));
  red4::MorphedPositions positions;
  for (const red4::Submesh& submesh : red4::glb_submeshes(mesh)) positions.push_back(submesh.positions);
  return red4::cloth_garment_input(mesh, positions);
}

struct Scene {
  BodyScene bodies[2];                                 // female, male
  red4::ClothGarment skirt;                            // the long flared skirt on female V
  std::vector<std::pair<red4::ClothGarment, int>> twenty;  // garment, body
};

const Scene& scene() {
  static const Scene s = [] {
    Scene built;
    testkit::SampleGameOptions options;
    testkit::SampleGame game;
    const testkit::SampleGameBuilder builder(options, game);
    for (int kind = 0; kind < 2; ++kind) {
      BodyScene& body = built.bodies[kind];
      body.wearer = testkit::sample_wearer(builder, kind == 0);
      std::vector<std::uint32_t> indices;
      for (std::uint32_t part : {body.wearer.layout.torso[0], body.wearer.layout.feet[0], body.wearer.layout.legs[0]}) {
        const testkit::MeshPart& p = body.wearer.body.parts[part];
        const auto offset = static_cast<std::uint32_t>(body.positions.size());
        body.positions.insert(body.positions.end(), p.positions.begin(), p.positions.end());
        for (std::uint32_t index : p.indices) indices.push_back(offset + index);
      }
      body.target = *refit::build_refit_target(body.positions, body.positions, indices);
      for (const testkit::HumanoidJoint& joint : body.wearer.body.skeleton) {
        body.rig.bone_names.push_back(joint.name);
        body.rig.parents.push_back(joint.parent);
        body.rig.model_transforms.push_back({{joint.position.x, joint.position.y, joint.position.z}, {0, 0, 0, 1}});
      }
      body.rig.local_transforms = body.rig.model_transforms;
    }
    // the sample game's loose garments (see sample_game_garments.cpp), five of each kind, twice
    for (int round = 0; round < 2; ++round)
      for (int kind = 0; kind < 2; ++kind) {
        const testkit::SampleWearer& wearer = built.bodies[kind].wearer;
        auto joined = [&](std::vector<testkit::MeshPart> a, std::vector<testkit::MeshPart> b) {
          testkit::append_part(a[0], b[0]);
          return a;
        };
        const std::vector<std::vector<testkit::MeshPart>> garments = {
            testkit::sample_skirt(wearer, 0.40f, 0.45f, 0.008f, 99, 100),
            joined(testkit::sample_top(wearer, 0.98f, 0.012f, 1), testkit::sample_skirt(wearer, 0.38f, 0.35f, 0.014f, 36, 64)),
            joined(testkit::sample_top(wearer, 0.98f, 0.006f, 1), testkit::sample_skirt(wearer, 0.50f, 0.5f, 0.008f, 32, 64)),
            testkit::sample_skirt(wearer, 0.50f, 0.55f, 0.008f, 28, 64),
            testkit::sample_skirt(wearer, 0.56f, 0.55f, 0.008f)};
        for (const auto& parts : garments) built.twenty.emplace_back(garment_input(wearer, parts), kind);
      }
    built.skirt = built.twenty[0].first;
    return built;
  }();
  return s;
}

std::optional<red4::ClothLayout> lay_out(const red4::ClothGarment& garment, int kind) {
  const BodyScene& body = scene().bodies[kind];
  return red4::lay_out_garment_cloth(garment, red4::ClothBody{*body.target, body.positions}, body.rig,
                                     red4::ClothLayoutParams{});
}

void BM_LayOutSkirtOneThread(benchmark::State& state) {
  const Scene& s = scene();
  tbb::task_arena one_thread(1);
  std::size_t particles = 0;
  for (auto _ : state)
    one_thread.execute([&] {
      const auto layout = lay_out(s.skirt, 0);
      particles = layout ? layout->particles.size() : 0;
      benchmark::DoNotOptimize(layout);
    });
  state.counters["vertices"] = static_cast<double>(s.skirt.positions[0].size());
  state.counters["particles"] = static_cast<double>(particles);
}
BENCHMARK(BM_LayOutSkirtOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the candidate pass spends in body_surface_distance: one call per skirt vertex.
void BM_SurfaceDistanceOfSkirtVertices(benchmark::State& state) {
  const Scene& s = scene();
  const BodyScene& body = s.bodies[0];
  for (auto _ : state) {
    float sum = 0.0f;
    for (const glm::vec3& p : s.skirt.positions[0]) sum += refit::body_surface_distance(*body.target, p);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["vertices"] = static_cast<double>(s.skirt.positions[0].size());
}
BENCHMARK(BM_SurfaceDistanceOfSkirtVertices)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwentyLayoutsOnThePool(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<std::optional<red4::ClothLayout>> layouts(s.twenty.size());
  for (auto _ : state) {
    tbb::parallel_for(std::size_t{0}, s.twenty.size(), [&](std::size_t i) { layouts[i] = lay_out(s.twenty[i].first, s.twenty[i].second); });
    benchmark::DoNotOptimize(layouts);
  }
  state.counters["garments"] = static_cast<double>(s.twenty.size());
  state.counters["laid_out"] = static_cast<double>(std::ranges::count_if(layouts, [](const auto& l) { return l.has_value(); }));
}
BENCHMARK(BM_TwentyLayoutsOnThePool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tvl::bench::TableRows rows;
  rows.ratios = {
      {"body_surface_distance over the skirt's vertices / one skirt layout (its share)", "BM_SurfaceDistanceOfSkirtVertices/real_time",
       "BM_LayOutSkirtOneThread/real_time", "-"},
      {"twenty layouts on the pool / one skirt layout on one thread", "BM_TwentyLayoutsOnThePool/real_time", "BM_LayOutSkirtOneThread/real_time", "-"},
  };
  return tvl::bench::run_with_table(argc, argv, rows);
}
