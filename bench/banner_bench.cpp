// The build's banner over the preview: one frame worked out and painted into a draw list over a
// 1400 by 900 panel (budget 0.1 ms), for a steady frame and for one with the glitching title;
// and one frame of the Build pane's options over a body list of 40 edited bodies in a headless
// GUI context (budget 0.2 ms). `build/banner_bench`.
#include "app/base/app.h"
#include "app/bodies/groups.h"
#include "app/bodies/include_ticks.h"
#include "app/build/build_options.h"
#include "app/render/banner.h"
#include "red4/shared_types.h"
#include "testkit/lib/headless_app.h"
#include "tests/gui/headless.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <optional>
#include <set>

namespace {

using namespace tvl;

// Seconds since the build started: a steady frame, and an early one whose title glitches.
constexpr float kSteadyTime = 2.5f;
constexpr float kGlitchTime = 0.05f;

void BM_BannerFrame(benchmark::State& state) {
  gui::testing::HeadlessWindow window({1400.0f, 900.0f});
  const gui::Rect rect{{0.0f, 0.0f}, {1400.0f, 900.0f}};
  app::preview::BannerShown banner;
  banner.times.since_start = state.range(0) == 0 ? kSteadyTime : kGlitchTime;
  banner.task_text = "Refitting garments 40/120...";
  window.frame([&] {
    ImDrawList list(ImGui::GetDrawListSharedData());
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    for (auto _ : state) {
      list._ResetForNewFrame();
      list.PushTextureID(atlas);
      list.PushClipRect({0.0f, 0.0f}, {1400.0f, 900.0f});
      app::preview::paint_build_banner(&list, rect, banner);
      benchmark::DoNotOptimize(list.VtxBuffer.Data);
    }
    state.counters["vertices"] = static_cast<double>(list.VtxBuffer.Size);
  });
}
BENCHMARK(BM_BannerFrame)->Arg(0)->Arg(1)->ArgName("glitch")->Unit(benchmark::kMicrosecond);

constexpr size_t kBodies = 40;

// The game's bodies and imported ones replacing them in turn, 40 in all, every one edited, with
// every group ticked and a clear deploy check held.
void fill_body_list(app::App& app) {
  app.env.game = red4::GameInstall{.dir = "/games/cp"};
  app.body_list.entries.clear();
  for (const red4::GameBody& body : red4::GAME_BODIES) app.body_list.entries.push_back({std::string(body.label), std::string(body.depot_path), std::nullopt});
  for (size_t i = 0; app.body_list.entries.size() < kBodies; ++i) {
    const red4::GameBody& replaced = red4::GAME_BODIES[i % red4::GAME_BODIES.size()];
    app.body_list.entries.push_back({fmt::format("Imported body {}", i), std::string(replaced.depot_path),
                          fmt::format("/cache/imported/body_{}", i)});
  }
  std::set<std::string> groups_seen;
  for (const app::BodyEntry& entry : app.body_list.entries) {
    app.body_list.other_bodies[app::body_key(entry)] = app::bodies::BodyEdits{.config_name = "set", .config_path = {}, .values = {{"hips", 0.5f}}};
    const app::bodies::BodyGroup group = app::bodies::body_group_of(entry.depot_path);
    if (groups_seen.insert(group.path + std::to_string(static_cast<int>(group.kind))).second)
      app::bodies::set_body_group_included(app, group, true);
  }
  red4::DeployCheckReport report;
  report.check_time = app::monotonic_now(app);
  app.build.deploy.last_check = report;
}

void BM_BuildOptionsFrame(benchmark::State& state) {
  testkit::HeadlessApp headless(testkit::no_game_options(nullptr));
  app::App& app = headless.app();
  fill_body_list(app);
  gui::testing::HeadlessWindow window({420.0f, 900.0f});
  const auto draw = [&] { app::build::show_build_options(app); };
  window.frame(draw);
  for (auto _ : state) window.frame(draw);
  state.counters["rows"] = static_cast<double>(window.widgets().rows.size());
  state.counters["bodies"] = static_cast<double>(app.body_list.entries.size());
}
BENCHMARK(BM_BuildOptionsFrame)->Unit(benchmark::kMicrosecond);

// The headless frame alone, the part of the one above that is not the options' own.
void BM_EmptyFrame(benchmark::State& state) {
  gui::testing::HeadlessWindow window({420.0f, 900.0f});
  for (auto _ : state) window.frame([] {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
