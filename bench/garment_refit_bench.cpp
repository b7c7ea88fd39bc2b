// Garment refit on the sample game's female V (first level of detail, 24,173 vertices).
// The preview's one refit after a release, as the frame runs it: body_refit_target of a bare
// App holding her body with the sample slider set prepared, its Chest slider moved and her
// nipple overlay raising bumps, then refit_preview_garment of the sample's circle skirt (10,100
// vertices). After a body slider the target is built again; after a fit slider the kept one
// serves; both reuse the skirt's reading against her rest shape, which a garment just picked
// does not have. Goal under 50 ms on the whole pool, measured on one thread too, and the target alone
// beside it.
// The build's refit: refit_garments_parallel over 100 garment files made from the sample's
// feminine garments (read, refit against her body widened by 3 %, written as glTF binary), once
// on one thread and once on the whole pool; the table gives the speed-up.
#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "app/preview/nipple_preview.h"
#include "app/wardrobe/garment_preview.h"
#include "app/wardrobe/garment_refit.h"
#include "bench/ratio_table.h"
#include "core/config/loader.h"
#include "core/refit/refit_target.h"
#include "red4/glb/mesh.h"
#include "red4/glb/geometry.h"
#include "red4/pipeline/files.h"
#include "red4/pipeline/mesh.h"
#include "red4/pipeline/refit_garments.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_garment_copies.h"
#include "testkit/lib/sample_slider_sets.h"

namespace {

using namespace tvl;
namespace fs = std::filesystem;

constexpr std::string_view kFemaleBody =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
constexpr std::string_view kFemaleOverlay =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\genitals\\i0_000_pwa_base__nipple.mesh";
constexpr std::size_t kGarmentCount = 100;

std::vector<std::uint8_t> glb_bytes_of(const testkit::SampleFile& file) {
  auto document = testkit::parse_resource(file.bytes);
  return *testkit::mesh_glb(*document);
}

// The body target and the garment files in a private folder, made once.
struct Scene {
  fs::path folder;
  red4::RefitBody body;
  std::optional<refit::RefitTarget> target;
  std::vector<red4::GarmentFile> garments;
  std::size_t garment_vertices = 0;
  app::bodies::LoadedBody loaded;      // female V as the loader leaves her
  config::SliderConfig slider_set;     // the sample set that fits her
  red4::GarmentFile skirt;             // the circle skirt's first copy
  std::optional<app::preview::NippleOverlayPreview> overlay;  // her nipple overlay bound to her

  ~Scene() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const Scene& scene() {
  static const Scene s = [] {
    Scene built;
    built.folder = fs::temp_directory_path() / fmt::format("corvane-garment-refit-bench-{}", ::getpid());

    testkit::SampleGameOptions options;
    const testkit::SampleGame game = *testkit::build_sample_game(options);

    // female V's first level of detail, shaped 3 % wider
    const std::vector<std::uint8_t> body_bytes = glb_bytes_of(*game.find(kFemaleBody));
    red4::GlbMesh body = *red4::read_glb_mesh(body_bytes);
    const std::vector<red4::Submesh> parts = red4::glb_submeshes(body);
    built.loaded.entry = {"Female V", std::string(kFemaleBody), std::nullopt};
    built.loaded.parts = parts;
    built.loaded.first_lod = red4::top_lod_mask(body);
    built.slider_set = *config::parse_slider_set(testkit::sample_slider_sets(game)->fitting);

    // her nipple overlay, bound as its loader binds it
    const red4::GlbMesh overlay = *red4::read_glb_mesh(glb_bytes_of(*game.find(kFemaleOverlay)));
    const std::vector<bool> overlay_lod = red4::top_lod_mask(overlay);
    built.overlay = app::preview::make_nipple_overlay_mesh(
        app::body_key(built.loaded.entry), app::preview::keep_first_lod_submeshes(red4::glb_submeshes(overlay), overlay_lod),
        app::preview::overlay_uv_sets(overlay, overlay_lod), parts,
        app::preview::overlay_bind_mask(built.loaded.first_lod, parts.size()));
    red4::MorphedPositions shaped;
    for (const red4::Submesh& part : parts) {
      shaped.push_back(part.positions);
      for (glm::vec3& p : shaped.back()) p *= glm::vec3(1.03f, 1.03f, 1.0f);
    }
    built.body = red4::merge_body_submeshes(parts, shaped, red4::top_lod_mask(body));
    built.target = *refit::build_refit_target(built.body.base_positions, built.body.shaped_positions, built.body.indices);

    // the sample's feminine garments, copied under distinct depot paths until there are 100
    built.garments = testkit::write_sample_garment_copies(game, built.folder / "in", kGarmentCount);
    for (const red4::GarmentFile& garment : built.garments) {
      for (const red4::Submesh& submesh : red4::glb_submeshes(*red4::read_glb_mesh_file(garment.glb)))
        built.garment_vertices += submesh.positions.size();
      if (built.skirt.depot_path.empty() && garment.depot_path.find("l0_031_skirt__circle") != std::string::npos)
        built.skirt = garment;
    }
    return built;
  }();
  return s;
}

void refit_hundred(benchmark::State& state, int threads) {
  const Scene& s = scene();
  tbb::task_arena arena(threads);
  std::size_t written = 0;
  for (auto _ : state)
    arena.execute([&] {
      const red4::RefitBatch batch =
          red4::refit_garments_parallel(s.garments, *s.target, {}, true, s.folder / "out", {});
      written = batch.outputs.size();
    });
  state.counters["garments"] = static_cast<double>(written);
  state.counters["garment_vertices"] = static_cast<double>(s.garment_vertices);
  state.counters["body_vertices"] = static_cast<double>(s.body.base_positions.size());
  state.counters["threads"] = threads;
}

void BM_RefitHundredGarmentsOneThread(benchmark::State& state) { refit_hundred(state, 1); }
BENCHMARK(BM_RefitHundredGarmentsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefitHundredGarmentsAllThreads(benchmark::State& state) {
  refit_hundred(state, tbb::info::default_concurrency());
}
BENCHMARK(BM_RefitHundredGarmentsAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The batch's three stages apart, each over the 100 files on `threads` threads (one file per
// task): reading and decoding the glTF files, the refits of the decoded garments, and encoding and
// writing the results. Set beside the whole batch, they show which stage stops it scaling.
enum class Stage { Read, Refit, Write };

void batch_stage(benchmark::State& state, int threads, Stage stage) {
  const Scene& s = scene();
  std::vector<red4::GlbMesh> meshes(s.garments.size());
  std::vector<red4::MorphedPositions> positions(s.garments.size());
  for (std::size_t i = 0; i < s.garments.size(); ++i) {
    const red4::GarmentFile& file = s.garments[i];
    meshes[i] = *red4::load_exported_mesh(red4::ExportedMesh{file.depot_path, file.mesh, file.glb});
    positions[i] = red4::refit_garment_mesh(*s.target, red4::glb_submeshes(meshes[i]), {})->positions;
  }
  const fs::path out = s.folder / "stages";
  fs::create_directories(out);
  tbb::task_arena arena(threads);
  for (auto _ : state)
    arena.execute([&] {
      tbb::parallel_for(std::size_t{0}, s.garments.size(), [&](std::size_t i) {
        const red4::GarmentFile& file = s.garments[i];
        if (stage == Stage::Read) {
          benchmark::DoNotOptimize(red4::load_exported_mesh(red4::ExportedMesh{file.depot_path, file.mesh, file.glb}));
        } else if (stage == Stage::Refit) {
          benchmark::DoNotOptimize(red4::refit_garment_mesh(*s.target, red4::glb_submeshes(meshes[i]), {}));
        } else {
          const auto bytes = red4::write_glb_positions(meshes[i], positions[i]);
          const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
          benchmark::DoNotOptimize(red4::write_file_replacing(out / fmt::format("{}.glb", i), view));
        }
      });
    });
  state.counters["threads"] = threads;
}

void BM_BatchReadOneThread(benchmark::State& state) { batch_stage(state, 1, Stage::Read); }
BENCHMARK(BM_BatchReadOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BatchReadAllThreads(benchmark::State& state) { batch_stage(state, tbb::info::default_concurrency(), Stage::Read); }
BENCHMARK(BM_BatchReadAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BatchRefitOneThread(benchmark::State& state) { batch_stage(state, 1, Stage::Refit); }
BENCHMARK(BM_BatchRefitOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BatchRefitAllThreads(benchmark::State& state) {
  batch_stage(state, tbb::info::default_concurrency(), Stage::Refit);
}
BENCHMARK(BM_BatchRefitAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BatchWriteOneThread(benchmark::State& state) { batch_stage(state, 1, Stage::Write); }
BENCHMARK(BM_BatchWriteOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BatchWriteAllThreads(benchmark::State& state) {
  batch_stage(state, tbb::info::default_concurrency(), Stage::Write);
}
BENCHMARK(BM_BatchWriteAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bare App with her body loaded, the sample set prepared, its Chest slider moved, the nipple
// protrusion at 1 (bumps on), her own nipple overlay bound and the skirt previewed (a
// renderer-less App: the step's upload is not part of the figure).
std::unique_ptr<app::App> preview_app() {
  const Scene& s = scene();
  auto made = std::make_unique<app::App>();
  made->shaping.loaded = s.loaded;
  made->shaping.slider_sets = {s.slider_set};
  made->shaping.selected_slider_set = 0;
  app::bodies::prepare_slider_set(*made);
  app::bodies::set_slider_value(made->shaping, testkit::kSampleChestSlider, 0.6f);
  app::bodies::set_slider_value(made->shaping, testkit::kSampleNippleProtrusionSlider, 1.0f);
  made->preview.nipple_overlay = s.overlay;
  app::wardrobe::Garment skirt;
  skirt.name = app::wardrobe::mesh_file_stem(s.skirt.depot_path);
  skirt.file = s.skirt;
  made->wardrobe.garments.push_back(std::move(skirt));
  app::wardrobe::preview_garment_at(made->wardrobe, 0);
  return made;
}

// What changed before the release.
enum class Released {
  BodySlider,   // the Chest slider: new shaped positions, so the target is built again
  HipsSlider,   // the Hips slider: the same, moving the body under most of the skirt
  FitSlider,    // the fit's least gap: the kept target serves
  NewGarment,   // another garment picked: it is read against the body again
};

// The refit after a release: the body's refit target and, unless `target_only`, the skirt's
// refit. The change itself and the shaped positions it gives (evaluated by the frame's preview
// refresh before the step) are outside the figure.
void preview_refit(benchmark::State& state, int threads, Released released, bool target_only) {
  auto app = preview_app();
  if (!app->shaping.morph || !app->wardrobe.preview || !app->preview.nipple_overlay) {
    state.SkipWithError("the sample set, the overlay or the skirt did not load");
    return;
  }
  tbb::task_arena arena(threads);
  bool refit = true;
  std::size_t bumps = 0;
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    flip = !flip;
    if (released == Released::BodySlider) {
      app::bodies::set_slider_value(app->shaping, testkit::kSampleChestSlider, flip ? 0.6f : 0.62f);
      app::bodies::shaped_positions(*app);
    } else if (released == Released::HipsSlider) {
      app::bodies::set_slider_value(app->shaping, testkit::kSampleHipsSlider, flip ? 0.0f : 0.02f);
      app::bodies::shaped_positions(*app);
    } else if (released == Released::FitSlider) {
      app->wardrobe.live_refit_params.min_gap = flip ? 0.002f : 0.0021f;
    } else {
      app->garment_preview.preview_garment_cache = {};
    }
    state.ResumeTiming();
    arena.execute([&] {
      const std::shared_ptr<const refit::RefitTarget> target = app::wardrobe::body_refit_target(*app);
      refit = refit && target != nullptr;
      if (target) bumps = target->nipple_bumps.size();
      if (target && !target_only)
        app::wardrobe::refit_preview_garment(app->wardrobe, *target, app->garment_preview.preview_garment_cache);
    });
  }
  if (!refit) state.SkipWithError("no refit target");
  std::size_t garment_vertices = 0;
  for (const red4::Submesh& submesh : app->wardrobe.preview->submeshes) garment_vertices += submesh.positions.size();
  state.counters["garment_vertices"] = static_cast<double>(garment_vertices);
  state.counters["pushed"] = static_cast<double>(app->wardrobe.preview->pushed_vertices);
  state.counters["bumps"] = static_cast<double>(bumps);
  state.counters["reused"] = static_cast<double>(app->garment_preview.preview_garment_cache.memo.reused);
  state.counters["threads"] = threads;
}

int all_threads() { return tbb::info::default_concurrency(); }

void BM_PreviewRefitAfterBodySliderAllThreads(benchmark::State& state) {
  preview_refit(state, all_threads(), Released::BodySlider, false);
}
BENCHMARK(BM_PreviewRefitAfterBodySliderAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewRefitAfterBodySliderOneThread(benchmark::State& state) {
  preview_refit(state, 1, Released::BodySlider, false);
}
BENCHMARK(BM_PreviewRefitAfterBodySliderOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewRefitAfterHipsSliderAllThreads(benchmark::State& state) {
  preview_refit(state, all_threads(), Released::HipsSlider, false);
}
BENCHMARK(BM_PreviewRefitAfterHipsSliderAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewRefitAfterHipsSliderOneThread(benchmark::State& state) {
  preview_refit(state, 1, Released::HipsSlider, false);
}
BENCHMARK(BM_PreviewRefitAfterHipsSliderOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewRefitAfterFitSliderAllThreads(benchmark::State& state) {
  preview_refit(state, all_threads(), Released::FitSlider, false);
}
BENCHMARK(BM_PreviewRefitAfterFitSliderAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewRefitAfterFitSliderOneThread(benchmark::State& state) {
  preview_refit(state, 1, Released::FitSlider, false);
}
BENCHMARK(BM_PreviewRefitAfterFitSliderOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewRefitOfANewGarmentAllThreads(benchmark::State& state) {
  preview_refit(state, all_threads(), Released::NewGarment, false);
}
BENCHMARK(BM_PreviewRefitOfANewGarmentAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewRefitOfANewGarmentOneThread(benchmark::State& state) {
  preview_refit(state, 1, Released::NewGarment, false);
}
BENCHMARK(BM_PreviewRefitOfANewGarmentOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BodyTargetAllThreads(benchmark::State& state) { preview_refit(state, all_threads(), Released::BodySlider, true); }
BENCHMARK(BM_BodyTargetAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BodyTargetOneThread(benchmark::State& state) { preview_refit(state, 1, Released::BodySlider, true); }
BENCHMARK(BM_BodyTargetOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The goal as a benchmark of its own: 50 ms of sleep.
void BM_FiftyMilliseconds(benchmark::State& state) {
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
BENCHMARK(BM_FiftyMilliseconds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tvl::bench::TableRows rows;
  // goals (body slider: 10 ms on the pool, 25 ms on one thread; the batch 6x on 8 cores) and the
  // figures measured before the grid and the reused lists (8-core machine)
  rows.ratios = {
      {"preview refit after a body slider, all threads / 50 ms", "BM_PreviewRefitAfterBodySliderAllThreads/real_time",
       "BM_FiftyMilliseconds/real_time", "<= 0.2", "0.72"},
      {"preview refit after a body slider, one thread / 50 ms", "BM_PreviewRefitAfterBodySliderOneThread/real_time",
       "BM_FiftyMilliseconds/real_time", "<= 0.5", "2.04"},
      {"preview refit after a fit slider (target kept), all threads / 50 ms",
       "BM_PreviewRefitAfterFitSliderAllThreads/real_time", "BM_FiftyMilliseconds/real_time", "< 1.0"},
      {"preview refit after a fit slider (target kept), one thread / 50 ms",
       "BM_PreviewRefitAfterFitSliderOneThread/real_time", "BM_FiftyMilliseconds/real_time", "-"},
      {"preview refit of a garment just picked (read again), all threads / 50 ms",
       "BM_PreviewRefitOfANewGarmentAllThreads/real_time", "BM_FiftyMilliseconds/real_time", "< 1.0", "1.16"},
      {"preview refit of a garment just picked (read again), one thread / 50 ms",
       "BM_PreviewRefitOfANewGarmentOneThread/real_time", "BM_FiftyMilliseconds/real_time", "-", "3.74"},
      {"body target alone / the refit after a body slider (all threads)", "BM_BodyTargetAllThreads/real_time",
       "BM_PreviewRefitAfterBodySliderAllThreads/real_time", "-"},
      {"body target alone / the refit after a body slider (one thread)", "BM_BodyTargetOneThread/real_time",
       "BM_PreviewRefitAfterBodySliderOneThread/real_time", "-"},
      {"batch stage: reading 100 files, all threads / one thread", "BM_BatchReadAllThreads/real_time",
       "BM_BatchReadOneThread/real_time", "-"},
      {"batch stage: 100 refits, all threads / one thread", "BM_BatchRefitAllThreads/real_time",
       "BM_BatchRefitOneThread/real_time", "-"},
      {"batch stage: writing 100 files, all threads / one thread", "BM_BatchWriteAllThreads/real_time",
       "BM_BatchWriteOneThread/real_time", "-"},
      {"100 garment files, all threads / one thread (1 / speed-up)", "BM_RefitHundredGarmentsAllThreads/real_time",
       "BM_RefitHundredGarmentsOneThread/real_time", "<= 0.167", "0.25"},
  };
  return tvl::bench::run_with_table(argc, argv, rows);
}
