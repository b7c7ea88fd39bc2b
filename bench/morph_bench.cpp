// Morph compile and evaluation on the synthetic body (about 50,000 vertices) with the fixture
// slider set (30 sliders, three smoothed groups): a slider drag evaluates on every frame.
#include "core/morph/compile.h"
#include "core/morph/evaluate.h"
#include "testkit/lib/body_fixture.h"

#include <benchmark/benchmark.h>

namespace {

using tvl::morph::MorphModel;
using tvl::morph::SliderValues;

struct Scene {
  std::vector<tvl::morph::Submesh> body;
  tvl::config::SliderConfig slider_set;
  MorphModel model;
};

const Scene& scene() {
  static const Scene s = [] {
    Scene built;
    built.body = tvl::testkit::make_body_fixture(tvl::testkit::FixtureDetail::full);
    built.slider_set = tvl::testkit::make_body_slider_set();
    built.model = *tvl::morph::compile_morph_for_authored_mesh(built.slider_set, 0, built.body);
    return built;
  }();
  return s;
}

size_t vertex_count() {
  size_t n = 0;
  for (const auto& s : scene().body) n += s.positions.size();
  return n;
}

// Every plain slider at 0.8 (smoothing sliders left out).
SliderValues all_moved() {
  SliderValues values;
  for (const auto& slider : scene().slider_set.profile[0].slider) {
    if (!slider.smooth && !slider.effect) values[slider.id] = 0.8f;
  }
  return values;
}

void BM_Compile(benchmark::State& state) {
  const Scene& s = scene();
  for (auto _ : state) benchmark::DoNotOptimize(tvl::morph::compile_morph_for_authored_mesh(s.slider_set, 0, s.body));
  state.counters["vertices"] = static_cast<double>(vertex_count());
  state.counters["sliders"] = static_cast<double>(s.slider_set.profile[0].slider.size());
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

void run_evaluate(benchmark::State& state, const SliderValues& values) {
  const MorphModel& model = scene().model;
  for (auto _ : state) benchmark::DoNotOptimize(tvl::morph::evaluate_morph(model, values));
}

void BM_EvaluateRest(benchmark::State& state) { run_evaluate(state, {}); }
BENCHMARK(BM_EvaluateRest)->Unit(benchmark::kMicrosecond);

void BM_EvaluateOneSlider(benchmark::State& state) { run_evaluate(state, {{"breast_size", 0.7f}}); }
BENCHMARK(BM_EvaluateOneSlider)->Unit(benchmark::kMicrosecond);

void BM_EvaluateAllSliders(benchmark::State& state) { run_evaluate(state, all_moved()); }
BENCHMARK(BM_EvaluateAllSliders)->Unit(benchmark::kMicrosecond);

void BM_EvaluateAllSlidersSmoothed(benchmark::State& state) {
  SliderValues values = all_moved();
  values["breast_smooth"] = 1.0f;   // 6 Laplacian passes
  values["torso_smooth"] = 0.5f;    // 2 Taubin passes
  values["hips_smooth"] = 1.0f;     // 3 Laplacian passes
  run_evaluate(state, values);
}
BENCHMARK(BM_EvaluateAllSlidersSmoothed)->Unit(benchmark::kMicrosecond);

// A leg-length slider harsh enough to fold faces at the legs' open ends: the triangle
// repair then relaxes the folds sweep by sweep.
void BM_EvaluateWithFolds(benchmark::State& state) {
  static const MorphModel folding = [] {
    tvl::config::SliderConfig set = scene().slider_set;
    for (auto& slider : set.profile[0].slider) {
      if (slider.id != "leg_length") continue;
      auto& op = std::get<tvl::config::TransformOp>(slider.key[1].op[0].kind);
      op.scale = {1, 1, 1.06f};
      op.pivot = {0, 0, 0.93f};
    }
    return *tvl::morph::compile_morph_for_authored_mesh(set, 0, scene().body);
  }();
  for (auto _ : state) benchmark::DoNotOptimize(tvl::morph::evaluate_morph(folding, {{"leg_length", 1.0f}}));
}
BENCHMARK(BM_EvaluateWithFolds)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
