// The slider-drag frame on the sample game's female V body (all levels of detail, as loaded)
// with the test kit's sample slider set: a value change, the shaped positions (one morph
// evaluation) and the preview mesh rebuilt and queued. The goal is under 6 ms on one core.
// Beside it the frame whose values did not change: the shaped positions come from the cache
// (two counter comparisons, no hashing of the map); the goal is under 0.05 ms.
//
// The App is a bare one: the body is installed as the loader and apply step would leave it
// (parts, first-LOD flags, texture coordinates, blur mask), the renderer has no GL context
// (producers only queue), and nothing is written to the user's folders.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/bodies/slider_sets.h"
#include "app/preview/body_upload.h"
#include "app/render/blur.h"
#include "app/render/renderer.h"
#include "core/config/loader.h"
#include "red4/glb/mesh.h"
#include "red4/shared_types.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_slider_sets.h"

namespace {

using namespace tvl;

// The female body as apply_loaded_body leaves it, and the sample set.
struct Scene {
  app::bodies::LoadedBody body;
  config::SliderConfig slider_set;
  size_t vertices = 0;
};

const Scene& scene() {
  static const Scene s = [] {
    auto game = testkit::build_sample_game({});
    if (!game) throw std::runtime_error(game.error());
    const std::string_view depot_path = red4::GAME_BODIES[0].depot_path;
    const testkit::SampleFile* file = game->find(depot_path);
    if (file == nullptr) throw std::runtime_error("the sample game has no female player body");
    auto document = testkit::parse_resource(file->bytes);
    if (!document) throw std::runtime_error(document.error());
    auto glb = testkit::mesh_glb(*document);
    if (!glb) throw std::runtime_error(glb.error());
    auto mesh = red4::read_glb_mesh(*glb);
    if (!mesh) throw std::runtime_error(mesh.error().display());
    auto texts = testkit::sample_slider_sets(*game);
    if (!texts) throw std::runtime_error(texts.error());
    auto set = config::parse_slider_set(texts->fitting);
    if (!set) throw std::runtime_error(config::fmt_config_error(set.error()));

    Scene built;
    built.body.entry = {std::string(red4::GAME_BODIES[0].label), std::string(depot_path), std::nullopt};
    built.body.parts = red4::glb_submeshes(*mesh);
    built.body.first_lod = red4::top_lod_mask(*mesh);
    built.body.uvs = red4::submesh_uvs(*mesh);
    built.body.blur_weights = app::preview::build_blur_mask(built.body.parts, app::preview::blur_body_kind(depot_path));
    built.body.glb = std::move(*mesh);
    for (size_t i = 0; i < built.body.parts.size(); ++i)
      if (built.body.first_lod[i]) built.vertices += built.body.parts[i].positions.size();
    built.slider_set = std::move(*set);
    return built;
  }();
  return s;
}

// A bare App with the body loaded, the sample set prepared and a renderer without GL.
std::unique_ptr<app::App> prepared_app() {
  auto made = std::make_unique<app::App>();
  made->preview.renderer = std::make_shared<app::preview::SharedPreviewRenderer>(app::preview::PreviewRenderer{});
  made->shaping.loaded = scene().body;
  made->shaping.slider_sets = {scene().slider_set};
  made->shaping.selected_slider_set = 0;
  app::bodies::prepare_slider_set(*made);
  if (!made->shaping.morph) throw std::runtime_error("the sample set does not fit the female body");
  return made;
}

// One drag of `id`, with the torso smoothing slider at `smoothing`.
void drag_frames(benchmark::State& state, std::string_view dragged, float smoothing) {
  auto app = prepared_app();
  app::bodies::set_slider_value(app->shaping, testkit::kSampleSmoothSlider, smoothing);
  const std::string id(dragged);
  float value = 0.0f;
  for (auto _ : state) {
    // a drag: a new value every frame
    value = value >= 0.99f ? -0.99f : value + 0.01f;
    app::bodies::set_slider_value(app->shaping, id, value);
    benchmark::DoNotOptimize(app::bodies::shaped_positions(*app));
    app::preview::refresh_preview_mesh(*app);
  }
  std::lock_guard lock(app->preview.renderer->mutex);
  if (!app->preview.renderer->renderer.queued_body) state.SkipWithError("no body mesh was queued");
  state.counters["first_lod_vertices"] = static_cast<double>(scene().vertices);
  state.counters["sliders"] = static_cast<double>(app->shaping.slider_values.size());
}

// The Chest slider, no smoothing: the frame the goal is set for.
void BM_SliderDragFrame(benchmark::State& state) { drag_frames(state, testkit::kSampleChestSlider, 0.0f); }
BENCHMARK(BM_SliderDragFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The waist with its group smoothed at full strength (six Taubin passes over the torso).
void BM_SliderDragFrameSmoothed(benchmark::State& state) { drag_frames(state, testkit::kSampleWaistSlider, 1.0f); }
BENCHMARK(BM_SliderDragFrameSmoothed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_UnchangedFrame(benchmark::State& state) {
  auto app = prepared_app();
  app::bodies::set_slider_value(app->shaping, testkit::kSampleChestSlider, 0.5f);
  const auto first = app::bodies::shaped_positions(*app);
  for (auto _ : state) {
    auto positions = app::bodies::shaped_positions(*app);
    benchmark::DoNotOptimize(positions);
  }
  if (!first || *app::bodies::shaped_positions(*app) != *first) state.SkipWithError("the cache was not hit");
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
