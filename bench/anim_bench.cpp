// Walk sampling as the preview runs it every frame: the synthetic walk, and the same walk on a
// rig grown to game size (a few hundred nodes, as the game's rigs carry face and cloth bones).
#include <benchmark/benchmark.h>

#include "red4/anim/pose.h"
#include "testkit/lib/walk_builder.h"

namespace {

using namespace tvl;

red4::GltfAnimation anchored_walk(int extra_nodes) {
  testkit::WalkBuildScene scene = testkit::synthetic_walk();
  const int base = static_cast<int>(scene.nodes.size());
  for (int i = 0; i < extra_nodes; ++i)
    scene.nodes.push_back({"extra_" + std::to_string(i), i % 8 == 0 ? 2 : base + i - 1, {0.0f, 0.01f, 0.0f},
                           glm::quat(1.0f, 0.0f, 0.0f, 0.0f)});
  auto animation = red4::read_glb_animation(testkit::build_walk_glb(scene), "walk_0");
  red4::anchor_root_motion(*animation, "Hips");
  return std::move(*animation);
}

void BM_SampleAnimationAt(benchmark::State& state) {
  const red4::GltfAnimation walk = anchored_walk(static_cast<int>(state.range(0)));
  float time = 0.0f;
  for (auto _ : state) {
    auto deltas = red4::sample_animation_at(walk, time);
    benchmark::DoNotOptimize(deltas);
    time += 1.0f / 60.0f;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(walk.nodes.size()));
}
BENCHMARK(BM_SampleAnimationAt)->Arg(0)->Arg(400);

void BM_AnchorRootMotion(benchmark::State& state) {
  const red4::GltfAnimation walk = anchored_walk(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    red4::GltfAnimation copy = walk;
    benchmark::DoNotOptimize(red4::anchor_root_motion(copy, "Hips"));
  }
}
BENCHMARK(BM_AnchorRootMotion)->Arg(400);

}  // namespace

BENCHMARK_MAIN();
