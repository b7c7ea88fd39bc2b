// Whole frames of the main window on the real renderer (Mesa's llvmpipe under xvfb-run), as
// the host draws them at 1400 x 900: the program's per-frame update (update_frame) with the
// Body tab's 30 sliders, the body selector and the preview panel over a female body of about
// 50,000 first-LOD vertices with her skin, then the window rendered by the toolkit's OpenGL
// renderer, paint callbacks included, and finished (glFinish).
//   ChromeOnly: the pointer moves between two sliders: the chrome changes, the picture is
//               shown again from its texture (no 3D drawn).
//   PreviewRedrawn: the camera turns a little each frame: the picture is drawn again
//               (multisampled, resolved once).
//   SliderMoved: a slider moves each frame: the shape, the preview mesh and the picture.
// Goal: a chrome-only frame at most 0.1 of a frame that redraws the preview.
// `xvfb-run -a build/preview_frame_bench`.
#include "app/base/app.h"
#include "app/bodies/body_apply.h"
#include "app/bodies/slider_sets.h"
#include "app/model/bodies/shaping.h"
#include "app/render/renderer.h"
#include "app/shell/frame.h"
#include "bench/ratio_table.h"
#include "bench/slider_set_text.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/gl_test_context.h"
#include "testkit/lib/gl_window_frames.h"
#include "testkit/lib/humanoid_mesh.h"
#include "testkit/lib/temp_folder.h"
#include "tests/gui/headless.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace tvl;

constexpr std::string_view kBodyPath =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
constexpr gui::Vec2 kWindow{1400.0f, 900.0f};

// The female humanoid as the App holds her once loaded: first-LOD parts, texture coordinates
// and a 512-pixel skin.
app::bodies::LoadedBody humanoid_body() {
  const testkit::HumanoidBody humanoid = testkit::humanoid_body(testkit::feminine_humanoid(), testkit::kFineHumanoidDetail);
  app::bodies::LoadedBody body;
  body.entry = {"Female V (bench)", std::string(kBodyPath), std::nullopt};
  for (const testkit::MeshPart& part : humanoid.parts) {
    body.parts.push_back({part.name, part.positions, part.indices});
    body.first_lod.push_back(true);
    body.uvs.push_back(part.uv0);
  }
  body.skin = app::preview::SkinImage{512, 512, std::vector<uint8_t>(512 * 512 * 4, 180)};
  return body;
}

// The App on a GL context with its main window rendered headless; made once per program.
struct FrameBench {
  std::unique_ptr<testkit::GlTestContext> gl;
  gui::testing::HeadlessWindow window{kWindow};
  std::unique_ptr<testkit::GlWindowFrames> frames;
  testkit::TempFolder scratch;
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  app::App app;

  FrameBench() {
    auto opened = testkit::GlTestContext::open(testkit::GlFlavor::Desktop33, static_cast<int>(kWindow.x), static_cast<int>(kWindow.y));
    if (!opened) throw std::runtime_error(opened.error());
    gl = std::move(*opened);
    auto rendering = testkit::GlWindowFrames::open(window.context(), *gl);
    if (!rendering) throw std::runtime_error(rendering.error());
    frames = std::move(*rendering);
    scratch.write("configs/bench.corvs", bench::thirty_slider_set(kBodyPath));
    app::bodies::load_slider_sets_from(app, {scratch.path() / "configs"});
    app.main_window.ctx = ctx;
    auto renderer = app::preview::create_preview_renderer();
    if (!renderer) throw std::runtime_error(renderer.error());
    app.preview.renderer = std::make_shared<app::preview::SharedPreviewRenderer>(std::move(*renderer));
    app.body_list.entries = {{"Female V (bench)", std::string(kBodyPath), std::nullopt}};
    app::bodies::apply_loaded_body(app, humanoid_body());
    app.preview.view.skin_texture = true;
    app.main_window.side_tab = app::SideTab::Body;
    for (int i = 0; i < 4; ++i) frame();
    if (!app.shaping.morph) throw std::runtime_error("the 30-slider set does not fit the body: " + app.tasks.status.text);
  }
  ~FrameBench() { app::preview::destroy_preview_renderer(app.preview.renderer->renderer); }

  void frame() {
    window.frame([this] { app::update_frame(app); });
    frames->render();
  }
  uint64_t draws() const { return app.preview.renderer->renderer.picture.draws; }
  // A point over the n-th slider row of the side panel.
  gui::Vec2 over_slider(int n) const {
    const gui::WidgetRow* row = window.find(fmt::format("Slider {}", n), "slider");
    return row != nullptr ? row->rect.center() : gui::Vec2{kWindow.x - 100.0f, 200.0f + 30.0f * n};
  }
};

FrameBench* frame_bench(benchmark::State& state) {
  static std::unique_ptr<FrameBench> made;
  if (made) return made.get();
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no display: run under xvfb-run -a");
    return nullptr;
  }
  try {
    made = std::make_unique<FrameBench>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
  return made.get();
}

void BM_FrameChromeOnly(benchmark::State& state) {
  FrameBench* b = frame_bench(state);
  if (b == nullptr) return;
  const uint64_t before = b->draws();
  int n = 0;
  for (auto _ : state) {
    b->window.push(gui::PointerMoved{b->over_slider(n++ % 2 == 0 ? 3 : 4)});
    b->frame();
  }
  if (b->draws() != before) state.SkipWithError("a chrome-only frame drew the preview");
  state.SetLabel(b->gl->renderer_name());
}
BENCHMARK(BM_FrameChromeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames that each change what the preview shows by `change(frame_number)`; every one must redraw
// it, or the run is reported as failed with `what`.
template <typename Change>
void redrawing_frames(benchmark::State& state, const char* what, Change change) {
  FrameBench* b = frame_bench(state);
  if (b == nullptr) return;
  b->window.push(gui::PointerGone{});
  b->frame();
  const uint64_t before = b->draws();
  uint64_t frames = 0;
  for (auto _ : state) {
    change(*b, frames);
    b->frame();
    ++frames;
  }
  if (b->draws() - before != frames) state.SkipWithError(what);
  state.SetLabel(b->gl->renderer_name());
}

void BM_FramePreviewRedrawn(benchmark::State& state) {
  redrawing_frames(state, "a camera move did not redraw the preview",
                   [](FrameBench& b, uint64_t) { b.app.preview.view.camera.live.yaw += 0.01f; });
}
BENCHMARK(BM_FramePreviewRedrawn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameSliderMoved(benchmark::State& state) {
  redrawing_frames(state, "a slider move did not redraw the preview", [](FrameBench& b, uint64_t frame) {
    app::bodies::set_slider_value(b.app.shaping, "slider_2", frame % 2 == 0 ? 0.8f : 0.2f);
  });
}
BENCHMARK(BM_FrameSliderMoved)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tvl::bench::run_with_table(
      argc, argv,
      {.ratios = {{"a frame with the preview unchanged (chrome only) / one that redraws it", "BM_FrameChromeOnly/real_time",
                   "BM_FramePreviewRedrawn/real_time", "<= 0.1", "1.0 (every frame redrew it)"}},
       .slopes = {}});
}
