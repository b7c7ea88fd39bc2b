// Morph compile and evaluation on the synthetic body (about 50,000 vertices) with the fixture
// slider set (30 sliders, three smoothed groups): a slider drag evaluates on every frame. Each
// evaluation is set against its memory-traffic limit (a memcpy of the bytes it must touch: the
// positions it returns and the offset records it reads), compile against the vertex count.
#include "core/morph/compile.h"
#include "core/morph/evaluate.h"
#include "bench/ratio_table.h"
#include "testkit/lib/body_fixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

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

size_t vertex_count(const std::vector<tvl::morph::Submesh>& body) {
  size_t n = 0;
  for (const auto& s : body) n += s.positions.size();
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

const SliderValues kOneSlider = {{"breast_size", 0.7f}};

// The body at `scale` times the full density (0.45: ~10k vertices, 1: ~50k, 2: ~200k).
const std::vector<tvl::morph::Submesh>& scaled_body(int scale_percent) {
  static std::map<int, std::vector<tvl::morph::Submesh>> bodies;
  auto& body = bodies[scale_percent];
  if (body.empty()) body = tvl::testkit::make_scaled_body_fixture(scale_percent / 100.0);
  return body;
}

void BM_Compile(benchmark::State& state) {
  const Scene& s = scene();
  for (auto _ : state) benchmark::DoNotOptimize(tvl::morph::compile_morph_for_authored_mesh(s.slider_set, 0, s.body));
  state.counters["vertices"] = static_cast<double>(vertex_count(s.body));
  state.counters["sliders"] = static_cast<double>(s.slider_set.profile[0].slider.size());
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

// Compile of the scaled body, for the growth with the vertex count.
void BM_CompileScaled(benchmark::State& state) {
  const auto& body = scaled_body(static_cast<int>(state.range(0)));
  const tvl::config::SliderConfig& set = scene().slider_set;
  for (auto _ : state) benchmark::DoNotOptimize(tvl::morph::compile_morph(set, 0, body));
  state.counters["vertices"] = static_cast<double>(vertex_count(body));
}
BENCHMARK(BM_CompileScaled)->Arg(45)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void run_evaluate(benchmark::State& state, const SliderValues& values) {
  const MorphModel& model = scene().model;
  for (auto _ : state) benchmark::DoNotOptimize(tvl::morph::evaluate_morph(model, values));
}

// Bytes an evaluation must touch at least: the positions it returns and every offset record of
// the keys it blends.
size_t touched_bytes(const MorphModel& model, const SliderValues& values) {
  size_t bytes = 0;
  for (const auto& s : model.base) bytes += s.positions.size() * sizeof(tvl::morph::Vec3);
  const auto key_bytes = [](const tvl::morph::CompiledKey& key) {
    return (key.deltas.size() + key.sharp_deltas.size()) * sizeof(tvl::config::DeltaRecord);
  };
  for (const auto& slider : model.sliders) {
    const auto found = values.find(slider.id);
    if (slider.smooth || found == values.end()) continue;
    if (!slider.with) {
      const tvl::morph::Bracket b = tvl::morph::key_segment(slider, found->second);
      if (1.0f - b.t != 0.0f) bytes += key_bytes(slider.keys[b.lower]);
      if (b.t > 0.0f) bytes += key_bytes(slider.keys[b.upper]);
      continue;
    }
    const auto partner = values.find(*slider.with);
    const float w = partner != values.end() ? partner->second : slider.with_rest;
    const tvl::morph::Bracket rows = tvl::morph::bracket_at(slider.rows, found->second, slider.min, slider.max);
    for (const auto& [row, g] : {std::pair{rows.lower, 1.0f - rows.t}, std::pair{rows.upper, rows.t}}) {
      if (g == 0.0f) continue;
      const auto& keys = slider.rows[row].keys;
      const tvl::morph::Bracket k = tvl::morph::bracket_at(keys, w, slider.with_min, slider.with_max);
      bytes += key_bytes(keys[k.lower]);
      if (k.t > 0.0f) bytes += key_bytes(keys[k.upper]);
    }
  }
  return bytes;
}

// The limit of an evaluation: one memcpy of the bytes it must touch, between buffers made once.
void run_traffic(benchmark::State& state, const SliderValues& values) {
  const size_t bytes = touched_bytes(scene().model, values);
  const std::vector<unsigned char> source(bytes, 1);
  std::vector<unsigned char> target(bytes, 2);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_EvaluateRest(benchmark::State& state) { run_evaluate(state, {}); }
BENCHMARK(BM_EvaluateRest)->Unit(benchmark::kMicrosecond);

void BM_TrafficRest(benchmark::State& state) { run_traffic(state, {}); }
BENCHMARK(BM_TrafficRest)->Unit(benchmark::kMicrosecond);

void BM_EvaluateOneSlider(benchmark::State& state) { run_evaluate(state, kOneSlider); }
BENCHMARK(BM_EvaluateOneSlider)->Unit(benchmark::kMicrosecond);

void BM_TrafficOneSlider(benchmark::State& state) { run_traffic(state, kOneSlider); }
BENCHMARK(BM_TrafficOneSlider)->Unit(benchmark::kMicrosecond);

void BM_EvaluateAllSliders(benchmark::State& state) { run_evaluate(state, all_moved()); }
BENCHMARK(BM_EvaluateAllSliders)->Unit(benchmark::kMicrosecond);

void BM_TrafficAllSliders(benchmark::State& state) { run_traffic(state, all_moved()); }
BENCHMARK(BM_TrafficAllSliders)->Unit(benchmark::kMicrosecond);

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

int main(int argc, char** argv) {
  return tvl::bench::run_with_table(
      argc, argv,
      {.ratios = {{"evaluate_morph rest / memcpy of touched bytes", "BM_EvaluateRest", "BM_TrafficRest", ""},
                  {"evaluate_morph one slider / memcpy of touched bytes", "BM_EvaluateOneSlider",
                   "BM_TrafficOneSlider", ""},
                  {"evaluate_morph one slider / rest evaluation", "BM_EvaluateOneSlider", "BM_EvaluateRest",
                   "<= 0.5 x the rest evaluation before"},
                  {"evaluate_morph all sliders / memcpy of touched bytes", "BM_EvaluateAllSliders",
                   "BM_TrafficAllSliders", "<= 6"}},
       .slopes = {{"compile_morph vs vertex count", {"BM_CompileScaled/45", "BM_CompileScaled/100", "BM_CompileScaled/200"},
                   "vertices", "slope <= 1.05, 50k < 80 ms"}}});
}
