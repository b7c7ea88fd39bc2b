// The main window's chrome, one frame of the program's own per-frame update (update_frame) in
// a headless GUI context at 1400 x 900 points: the menu bar, the header with its three status
// chips animating, the status line, the side panel on the Body tab with 30 sliders in five
// groups, and the central pane with the body selector row and the preview panel over a
// renderer that only queues (no OpenGL). Goal: under 2 ms of CPU a frame.
#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "app/shell/frame.h"
#include "app/render/renderer.h"
#include "bench/slider_set_text.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/fake_host_ctx.h"
#include "tests/app/bodies/body_fixtures.h"
#include "tests/gui/headless.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace tvl;

constexpr std::string_view kBodyPath = "base\\body.mesh";
constexpr int kSliderCount = bench::kThirtySliders;
constexpr double kFrameStep = 1.0 / 60.0;  // seconds of input time per frame
// The chips' animation is over about 9.3 s after their origin: the clock is wound back and the
// chips restarted before that, so every measured frame animates.
constexpr double kChipsAnimateUntil = 9.0;

// An App with the body loaded, the 30-slider set prepared, a few sliders moved (the selector
// reads "(modified)"), the Body tab shown, a queueing renderer and a recording host handle.
struct ChromeApp {
  testkit::TempFolder scratch;
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  app::App app;

  ChromeApp() {
    scratch.write("configs/chrome.corvs", bench::thirty_slider_set(kBodyPath));
    app::bodies::load_slider_sets_from(app, {scratch.path() / "configs"});
    if (app.shaping.slider_sets.size() != 1) throw std::runtime_error("the 30-slider set does not load");
    app.main_window.ctx = ctx;
    app.preview.renderer = std::make_shared<app::preview::SharedPreviewRenderer>(app::preview::PreviewRenderer{});
    app.body_list.entries = {{"Body", std::string(kBodyPath), std::nullopt}};
    app.shaping.loaded = app::bodies::body_fixtures::tetra_body(app.body_list.entries[0]);
    app.shaping.selected_slider_set = 0;
    app::bodies::prepare_slider_set(app);
    if (!app.shaping.morph) throw std::runtime_error("the 30-slider set does not fit the body: " + app.tasks.status.text);
    for (int i = 0; i < kSliderCount; i += 7)
      app::bodies::set_slider_value(app.shaping, fmt::format("slider_{}", i), 0.5f);
    app.main_window.side_tab = app::SideTab::Body;
  }
};

void BM_ChromeFrame(benchmark::State& state) {
  ChromeApp chrome;
  gui::testing::HeadlessWindow window({1400.0f, 900.0f});
  double t = 0.0;
  // two frames settle the layout (the panels' sizes and the fonts) before the measured ones
  for (int i = 0; i < 2; ++i) window.frame([&] { app::update_frame(chrome.app); });
  for (auto _ : state) {
    t += kFrameStep;
    if (t > kChipsAnimateUntil) {
      state.PauseTiming();
      t = kFrameStep;
      chrome.app.main_window.status_chips = app::windows::initial_status_chips();
      chrome.ctx->journal.clear();
      chrome.ctx->titles.clear();
      chrome.ctx->clear_repaints();
      state.ResumeTiming();
    }
    window.set_time(t);
    window.frame([&] { app::update_frame(chrome.app); });
  }
  // the frame drew the whole chrome: every slider of the Body tab, the chips, the selector
  size_t sliders = 0, chips = 0, selectors = 0;
  for (const gui::WidgetRow& row : window.widgets().rows) {
    if (row.role == "slider") ++sliders;
    if (row.label && (row.label->starts_with("GAME") || row.label->starts_with("WOLVENKIT"))) ++chips;
    if (row.role == "combobox" && row.value == "Body (modified)") ++selectors;
  }
  if (sliders != kSliderCount || chips == 0 || selectors != 1)
    state.SkipWithError(fmt::format("the frame drew {} sliders, {} chips, {} body selectors", sliders, chips, selectors).c_str());
  state.counters["rows"] = static_cast<double>(window.widgets().rows.size());
  state.counters["sliders"] = static_cast<double>(sliders);
}
BENCHMARK(BM_ChromeFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
