// The unsaved-change fingerprint of a realistic project, as the window title and the close
// guard compute it every frame: kept edits of modified bodies, group settings and build ticks.
// The goal is under 100 µs for 10 bodies of 60 sliders, 4 groups and 40 ticks.
#include "app/base/app.h"
#include "app/project/fingerprint.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using namespace tvl;

// An App holding `bodies` kept edits of `sliders` values each, 4 NPC groups with settings and
// 40 ticks.
std::unique_ptr<app::App> project_app(size_t bodies, size_t sliders) {
  auto state = std::make_unique<app::App>();
  for (size_t b = 0; b < bodies; ++b) {
    app::bodies::BodyEdits edits{"Curvy", fmt::format("/home/v/.config/tavrel/configs/set_{}.corvs", b % 3), {}};
    for (size_t s = 0; s < sliders; ++s) edits.values[fmt::format("slider_{:03}", s)] = 0.01f * static_cast<float>(s);
    state->body_list.other_bodies[fmt::format("base\\characters\\common\\base_bodies\\body_{:03}\\t0_000_wa_base__full.mesh", b)] =
        std::move(edits);
  }
  for (size_t g = 0; g < 4; ++g) {
    state->body_list.group_settings[app::bodies::BodyGroup::npc(fmt::format("base\\characters\\npc_{}.mesh", g))].physics.breasts =
        0.5f;
  }
  for (size_t t = 0; t < 40; ++t) state->body_list.include_map[fmt::format("base\\characters\\tick_{:02}.mesh", t)] = t % 3 != 0;
  return state;
}

void BM_ProjectFingerprint(benchmark::State& state) {
  const auto app = project_app(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(app::project::project_fingerprint(*app));
}
BENCHMARK(BM_ProjectFingerprint)->Args({10, 60})->Args({50, 200})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
