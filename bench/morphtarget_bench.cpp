// The body morphtarget rewrite of a build: decode, two targets rewritten over a body-sized
// base (three render chunks of 20,000 vertices, a tenth of them carrying diffs), re-encode.
#include <benchmark/benchmark.h>

#include "red4/morphtarget/update.h"
#include "testkit/lib/morphtarget_builder.h"

namespace {

using namespace tvl;

constexpr int kChunks = 3;
// Must not exceed 65,536, since the diffs below store the vertex index in 16 bits.
constexpr int kVertices = 20'000;

void BM_UpdateMorphtargetJson(benchmark::State& state) {
  testkit::MorphtargetBuild build;
  build.target_names = {"t0_000_pwa_base__full_breast_small", "t0_000_pwa_base__full_breast_big"};
  std::vector<std::vector<glm::vec3>> base(kChunks);
  for (int c = 0; c < kChunks; ++c) {
    build.chunks.push_back({kVertices});
    for (int v = 0; v < kVertices; ++v) base[c].emplace_back(0.001f * v, 0.002f * c, 1.0f + 0.0001f * v);
  }
  for (int t = 0; t < 2; ++t) {
    // One empty diff list per chunk; target 0 then shifts y by 0.01 and target 1 by 0.02 at
    // vertices 0, 10, 20 and so on.
    auto& target = build.diffs.emplace_back(kChunks);
    for (int c = 0; c < kChunks; ++c)
      for (int v = 0; v < kVertices; v += 10)
        target[c].push_back({glm::vec3(0.0f, 0.01f * (t + 1), 0.0f), 0x5FF7FDFF, 0x5FF7FDFF, static_cast<std::uint16_t>(v)});
  }
  const Json document = testkit::build_morphtarget_json(build);
  std::vector<red4::MorphTargetUpdate> updates;
  for (const char* name : {"breast_small", "breast_big"}) {
    // Each update owns a copy of the base, so moving every third vertex leaves the base unchanged
    // for comparison. Only multiples of 30 are both moved here and listed in the diffs above.
    red4::MorphTargetUpdate& update = updates.emplace_back(red4::MorphTargetUpdate{name, base});
    for (auto& chunk : update.chunk_positions)
      for (std::size_t v = 0; v < chunk.size(); v += 3) chunk[v].y += 0.02f;
  }

  for (auto _ : state) {
    // Every pass starts from the same document; the copy's cost is part of the measured time.
    Json copy = document;
    auto result = red4::update_morphtarget_json(copy, base, updates);
    benchmark::DoNotOptimize(result);
  }
  // Counts all vertices, moved or not: 2 * 3 * 20,000 = 120,000 per pass.
  state.SetItemsProcessed(state.iterations() * 2 * kChunks * kVertices);
}
BENCHMARK(BM_UpdateMorphtargetJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
