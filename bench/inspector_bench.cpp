// The Inspector's and the Body tab's work per frame on the sample game's female player body
// (first level of detail): the region weights of a sphere and of a mirrored box over the
// picked submesh with the AFFECTS count (budget 1 ms on one core), and one frame's drawing of
// the Body tab with 60 sliders and of the Inspector tab in a headless GUI context (budget 8 ms
// of CPU). `build/inspector_bench`.
#include "app/bodies/body_tab.h"
#include "app/bodies/inspector_tab.h"
#include "app/model/bodies/inspector.h"
#include "red4/glb/mesh.h"
#include "red4/shared_types.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "tests/gui/headless.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace {

using namespace tvl;
using app::bodies::InspectorState;

// The body's first-LOD submeshes and the largest of them, where the region is placed.
struct Body {
  std::vector<morph::Submesh> submeshes;
  size_t picked = 0;
};

const Body& body() {
  static const Body b = [] {
    auto game = testkit::build_sample_game({});
    if (!game) throw std::runtime_error(game.error());
    const testkit::SampleFile* file = game->find(red4::GAME_BODIES[0].depot_path);
    if (file == nullptr) throw std::runtime_error("the sample game has no female player body");
    auto document = testkit::parse_resource(file->bytes);
    if (!document) throw std::runtime_error(document.error());
    auto glb = testkit::mesh_glb(*document);
    if (!glb) throw std::runtime_error(glb.error());
    auto mesh = red4::read_glb_mesh(*glb);
    if (!mesh) throw std::runtime_error("the female body's glb does not read");
    const std::vector<bool> first_lod = red4::top_lod_mask(*mesh);
    const std::vector<morph::Submesh> all = red4::glb_submeshes(*mesh);
    Body out;
    for (size_t i = 0; i < all.size(); ++i)
      if (first_lod[i]) out.submeshes.push_back(all[i]);
    for (size_t i = 0; i < out.submeshes.size(); ++i)
      if (out.submeshes[i].positions.size() > out.submeshes[out.picked].positions.size()) out.picked = i;
    return out;
  }();
  return b;
}

// A region around a vertex off the centre line of the picked submesh (a third of the way
// through its list), so the mirrored copy lands on other vertices.
InspectorState region_state(app::bodies::InspectorShape shape, bool mirror) {
  const Body& b = body();
  const morph::Submesh& part = b.submeshes[b.picked];
  const uint32_t vertex = static_cast<uint32_t>(part.positions.size() / 3);
  InspectorState state;
  state.pick = app::bodies::VertexRef{b.picked, vertex};
  state.center = app::bodies::InspectorCenter{b.picked, part.positions[vertex]};
  state.shape = shape;
  state.mirror = mirror;
  state.radius = 0.08f;
  state.half = {0.1f, 0.08f, 0.12f};
  state.falloff = 0.04f;
  for (uint32_t i = 0; i < 20; ++i) state.selection.push_back({b.picked, vertex + i});
  return state;
}

void counters(benchmark::State& state, size_t affects) {
  state.counters["vertices"] = static_cast<double>(body().submeshes[body().picked].positions.size());
  state.counters["affects"] = static_cast<double>(affects);
}

void BM_AffectsSphere(benchmark::State& state) {
  const InspectorState inspector = region_state(app::bodies::InspectorShape::Sphere, false);
  size_t affects = 0;
  for (auto _ : state) benchmark::DoNotOptimize(affects = app::bodies::affects_count(inspector, body().submeshes));
  counters(state, affects);
}
BENCHMARK(BM_AffectsSphere)->Unit(benchmark::kMicrosecond);

void BM_AffectsMirroredBox(benchmark::State& state) {
  const InspectorState inspector = region_state(app::bodies::InspectorShape::Box, true);
  size_t affects = 0;
  for (auto _ : state) benchmark::DoNotOptimize(affects = app::bodies::affects_count(inspector, body().submeshes));
  counters(state, affects);
}
BENCHMARK(BM_AffectsMirroredBox)->Unit(benchmark::kMicrosecond);

// 60 sliders in six groups, each value moved off its default.
config::Profile sixty_sliders() {
  config::Profile profile;
  profile.name = "body";
  for (int i = 0; i < 60; ++i) {
    config::Slider s;
    s.id = fmt::format("slider_{}", i);
    s.label = fmt::format("Slider {}", i);
    s.group = fmt::format("Group {}", i % 6);
    s.description = "What this slider shapes.";
    s.min = -1.0f;
    s.max = 1.0f;
    profile.slider.push_back(std::move(s));
  }
  return profile;
}

void BM_BodyTabFrame(benchmark::State& state) {
  gui::testing::HeadlessWindow window({380.0f, 4000.0f});
  const config::Profile profile = sixty_sliders();
  morph::SliderValues values;
  for (const config::Slider& s : profile.slider) values[s.id] = 0.25f;
  const std::vector<std::string> hidden;
  bool changed = false;
  for (auto _ : state) window.frame([&] { app::bodies::show_slider_sections(hidden, values, profile, changed); });
  state.counters["rows"] = static_cast<double>(window.widgets().rows.size());
}
BENCHMARK(BM_BodyTabFrame)->Unit(benchmark::kMillisecond);

void BM_InspectorTabFrame(benchmark::State& state) {
  gui::testing::HeadlessWindow window({380.0f, 1400.0f});
  InspectorState inspector = region_state(app::bodies::InspectorShape::Sphere, true);
  const std::vector<std::vector<morph::Vec3>> shaped;
  for (auto _ : state)
    window.frame([&] { benchmark::DoNotOptimize(app::bodies::inspector_sections(inspector, body().submeshes, shaped)); });
  state.counters["rows"] = static_cast<double>(window.widgets().rows.size());
}
BENCHMARK(BM_InspectorTabFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
