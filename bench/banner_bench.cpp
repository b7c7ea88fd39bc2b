// The build's banner over the preview: one frame worked out and painted into a draw list over a
// 1400 by 900 panel (budget 0.1 ms), for a steady frame and for one with the glitching title.
// `build/banner_bench`.
#include "app/preview/model/banner.h"
#include "tests/gui/headless.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <optional>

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

}  // namespace

BENCHMARK_MAIN();
