// The nipple overlay preview on a female body of about 50,000 first-LOD vertices (the test
// kit's humanoid_body, finer than the sample game's) and her overlay of 3,842 first-LOD
// vertices (the test kit's overlay with 40 rings of 48 quads a side, the size of the game's):
// - make_nipple_overlay_mesh, binding every overlay vertex to the body (once per body load, on
//   the loader's thread): goal under 50 ms;
// - build_nipple_preview on a warm record (painted nipples already searched), with both
//   effect amounts 0 and with Nipple Size and Protrusion at 0.5 (every walking frame and
//   every slider change): goal under 0.5 ms;
// - find_open_loops over the body (the neck search of every body load): goal under 20 ms.
// `build/overlay_bench` (add --benchmark_repetitions=9 for medians).
#include "app/preview/head.h"
#include "app/preview/nipple_preview.h"
#include "testkit/lib/humanoid_mesh.h"
#include "testkit/lib/sample_game_builder.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace tvl;
using namespace tvl::app::preview;

// The body, its overlay and the record bound to it.
struct OverlayFixture {
  std::vector<morph::Submesh> body;
  std::vector<uint8_t> mask;
  std::vector<std::vector<glm::vec3>> positions;
  std::vector<morph::Submesh> overlay;     // first level only
  std::vector<OverlayUvSet> uv_sets;
  NippleOverlayPreview bound;
  size_t body_vertices = 0;
  size_t body_triangles = 0;
};

const OverlayFixture& fixture() {
  static const OverlayFixture f = [] {
    const testkit::HumanoidDetail detail = testkit::kFineHumanoidDetail;
    const testkit::HumanoidShape shape = testkit::feminine_humanoid();
    const testkit::HumanoidBody body = testkit::humanoid_body(shape, detail);
    OverlayFixture out;
    for (const testkit::MeshPart& part : body.parts) {
      out.body.push_back({part.name, part.positions, part.indices});
      out.positions.push_back(part.positions);
      out.mask.push_back(1);
      out.body_vertices += part.positions.size();
      out.body_triangles += part.indices.size() / 3;
    }
    const std::vector<testkit::MeshPart> overlay =
        testkit::nipple_overlay(testkit::HumanoidSurface(shape), body.skeleton, 40, 48);
    const testkit::MeshPart& first = overlay.front();
    out.overlay.push_back({first.name, first.positions, first.indices});
    out.uv_sets.push_back({first.uv0, first.uv1});
    std::optional<NippleOverlayPreview> bound =
        make_nipple_overlay_mesh("bench body", out.overlay, out.uv_sets, out.body, out.mask);
    if (!bound || bound->bindings.size() != 3'842) throw std::runtime_error("the bench overlay did not bind");
    // warm: the painted nipples are searched once (a plain skin: none found, kept)
    const SkinImage skin{64, 64, std::vector<uint8_t>(64 * 64 * 4, 180)};
    (void)build_nipple_preview(*bound, out.positions, 0.0f, 0.0f, std::nullopt, &skin);
    if (!bound->painted) throw std::runtime_error("the bench record is not warm");
    out.bound = std::move(*bound);
    return out;
  }();
  return f;
}

void BM_MakeNippleOverlayMesh(benchmark::State& state) {
  const OverlayFixture& f = fixture();
  for (auto _ : state) {
    std::optional<NippleOverlayPreview> bound = make_nipple_overlay_mesh("bench body", f.overlay, f.uv_sets, f.body, f.mask);
    benchmark::DoNotOptimize(bound);
  }
  state.counters["body_vertices"] = static_cast<double>(f.body_vertices);
  state.counters["body_triangles"] = static_cast<double>(f.body_triangles);
  state.counters["overlay_vertices"] = static_cast<double>(f.bound.bindings.size());
}
BENCHMARK(BM_MakeNippleOverlayMesh)->Unit(benchmark::kMillisecond);

// Both amounts at state.range(0) / 10, the body's texture in the left half of the skin image
// as with V's arms joined.
void BM_BuildNipplePreview(benchmark::State& state) {
  const OverlayFixture& f = fixture();
  NippleOverlayPreview record = f.bound;
  const float amount = static_cast<float>(state.range(0)) / 10.0f;
  const std::optional<app::bodies::SkinPlacement> placement = app::bodies::SkinPlacement{0.0f, 0.5f, 1.0f};
  for (auto _ : state) {
    PreviewBuffers buffers = build_nipple_preview(record, f.positions, amount, amount, placement, nullptr);
    benchmark::DoNotOptimize(buffers);
  }
  state.counters["overlay_vertices"] = static_cast<double>(record.bindings.size());
}
BENCHMARK(BM_BuildNipplePreview)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);

void BM_FindOpenLoops(benchmark::State& state) {
  const OverlayFixture& f = fixture();
  size_t loops = 0;
  for (auto _ : state) {
    std::vector<OpenLoop> found = find_open_loops(f.body);
    loops = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["body_vertices"] = static_cast<double>(f.body_vertices);
  state.counters["loops"] = static_cast<double>(loops);
}
BENCHMARK(BM_FindOpenLoops)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
