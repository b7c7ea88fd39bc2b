// The build's garment stages on the sample game's full-size female V (first level of detail,
// 24,173 vertices). The wardrobe refit stage over 100 garment files (the sample's feminine
// garments copied under distinct depot paths) against her body handed over as the loaded body,
// 3 % wider: the body merged, the refit target built, the work folder emptied and the 100
// garments refit on the pool and written; beside it the bare refit_garments_parallel on the
// same garments with a target built beforehand. Both on one thread and on the whole pool; the
// goal is that the stage adds under 10 % to the bare refit at either, so it scales alike; the
// stage handed no garment measures that addition directly.
#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "bench/ratio_table.h"
#include "core/refit/refit_target.h"
#include "red4/build/wardrobe_stage.h"
#include "red4/game/install.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/refit_garments.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_garment_copies.h"

namespace {

using namespace tvl;
namespace fs = std::filesystem;

constexpr std::string_view kFemaleBody =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
constexpr std::size_t kGarmentCount = 100;

// Her body as the loaded body, the garment files and the bare refit's target, made once in a
// private folder. The stage runs no WolvenKit step for her plain body, so the CLI is never started.
struct Scene {
  fs::path folder;
  red4::FitBody fit;
  std::vector<red4::GarmentFile> garments;
  std::optional<refit::RefitTarget> target;
  red4::GameInstall game;
  red4::WolvenKitCli cli{"/nonexistent/WolvenKit.CLI"};

  red4::PipelineContext context() const { return {folder / "cache", cli, game}; }
  ~Scene() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const Scene& scene() {
  static Scene s;
  static const bool made = [](Scene* built) {
    built->folder = fs::temp_directory_path() / fmt::format("corvane-build-stages-bench-{}", ::getpid());
    const testkit::SampleGame game = *testkit::build_sample_game(testkit::SampleGameOptions{});

    auto document = testkit::parse_resource(game.find(kFemaleBody)->bytes);
    const red4::GlbMesh body = *red4::read_glb_mesh(*testkit::mesh_glb(*document));
    std::vector<red4::Submesh> parts = red4::glb_submeshes(body);
    red4::MorphedPositions shaped;
    for (const red4::Submesh& part : parts) {
      shaped.push_back(part.positions);
      for (glm::vec3& p : shaped.back()) p *= glm::vec3(1.03f, 1.03f, 1.0f);
    }
    const std::vector<bool> mask = red4::top_lod_mask(body);
    const red4::RefitBody merged = red4::merge_body_submeshes(parts, shaped, mask);
    built->target = *refit::build_refit_target(merged.base_positions, merged.shaped_positions, merged.indices);
    built->fit.body = red4::FitBody::Loaded{red4::make_shaped_body(std::move(parts), mask, std::move(shaped)),
                                            red4::FitNipples{std::string(kFemaleBody), {}}};
    built->garments = testkit::write_sample_garment_copies(game, built->folder / "in", kGarmentCount);
    return true;
  }(&s);
  (void)made;
  return s;
}

void wardrobe_stage(benchmark::State& state, int threads) {
  const Scene& s = scene();
  tbb::task_arena arena(threads);
  std::size_t written = 0;
  for (auto _ : state)
    arena.execute([&] {
      auto refit = red4::refit_wardrobe_stage(s.fit, s.garments, {}, red4::VGroup::Female, s.context(), {});
      written = refit ? refit->refit.size() : 0;
    });
  if (written != kGarmentCount) state.SkipWithError("the stage did not write every garment");
  state.counters["garments"] = static_cast<double>(written);
  state.counters["threads"] = threads;
}

// What the stage adds to the refit alone: the same stage handed no garment (merge, target, work
// folder), a figure the noise of a shared machine does not drown as the difference of two long runs does.
void stage_without_garments(benchmark::State& state, int threads) {
  const Scene& s = scene();
  tbb::task_arena arena(threads);
  bool made = true;
  for (auto _ : state)
    arena.execute([&] {
      made = made && red4::refit_wardrobe_stage(s.fit, {}, {}, red4::VGroup::Female, s.context(), {}).has_value();
    });
  if (!made) state.SkipWithError("the stage failed");
  state.counters["threads"] = threads;
}

void bare_refit(benchmark::State& state, int threads) {
  const Scene& s = scene();
  tbb::task_arena arena(threads);
  std::size_t written = 0;
  for (auto _ : state)
    arena.execute([&] {
      written = red4::refit_garments_parallel(s.garments, *s.target, {}, true, s.folder / "bare", {}).outputs.size();
    });
  if (written != kGarmentCount) state.SkipWithError("the refit did not write every garment");
  state.counters["garments"] = static_cast<double>(written);
  state.counters["threads"] = threads;
}

int all_threads() { return tbb::info::default_concurrency(); }

void BM_WardrobeStageOneThread(benchmark::State& state) { wardrobe_stage(state, 1); }
BENCHMARK(BM_WardrobeStageOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_WardrobeStageAllThreads(benchmark::State& state) { wardrobe_stage(state, all_threads()); }
BENCHMARK(BM_WardrobeStageAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_StageWithoutGarmentsOneThread(benchmark::State& state) { stage_without_garments(state, 1); }
BENCHMARK(BM_StageWithoutGarmentsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_StageWithoutGarmentsAllThreads(benchmark::State& state) { stage_without_garments(state, all_threads()); }
BENCHMARK(BM_StageWithoutGarmentsAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BareRefitOneThread(benchmark::State& state) { bare_refit(state, 1); }
BENCHMARK(BM_BareRefitOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BareRefitAllThreads(benchmark::State& state) { bare_refit(state, all_threads()); }
BENCHMARK(BM_BareRefitAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tvl::bench::TableRows rows;
  rows.ratios = {
      {"wardrobe stage / bare refit of 100 garments, one thread", "BM_WardrobeStageOneThread/real_time",
       "BM_BareRefitOneThread/real_time", "< 1.10"},
      {"wardrobe stage / bare refit of 100 garments, all threads", "BM_WardrobeStageAllThreads/real_time",
       "BM_BareRefitAllThreads/real_time", "< 1.10"},
      {"the stage's own work (no garment) / bare refit of 100 garments, one thread",
       "BM_StageWithoutGarmentsOneThread/real_time", "BM_BareRefitOneThread/real_time", "< 0.10"},
      {"the stage's own work (no garment) / bare refit of 100 garments, all threads",
       "BM_StageWithoutGarmentsAllThreads/real_time", "BM_BareRefitAllThreads/real_time", "< 0.10"},
      {"wardrobe stage, all threads / one thread (1 / speed-up)", "BM_WardrobeStageAllThreads/real_time",
       "BM_WardrobeStageOneThread/real_time", "-"},
      {"bare refit, all threads / one thread (1 / speed-up)", "BM_BareRefitAllThreads/real_time",
       "BM_BareRefitOneThread/real_time", "-"},
  };
  return tvl::bench::run_with_table(argc, argv, rows);
}
