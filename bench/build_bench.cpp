// A whole warm build through the build driver on the sample game with the WolvenKit stand-in:
// the loaded female V body (plain, reshaped, its arms moved), her wardrobe of 200 garment files
// (the sample's feminine garments copied under distinct depot paths) refit onto it, physics and
// cloth on, exported to a file. The cache is warmed by one build before the timed ones, as a
// user's second deploy finds it.
//
// Each build is cut into its stages by the progress texts it sends (a receiver thread stamps
// each one on arrival): a stage runs from the first text it sends to the first text of the
// next, so work a stage does before its first text counts to the one before. Every WolvenKit
// run is timed by a runner wrapped around the CLI and counted to the stage it started in. The
// table printed at the end gives per stage its wall time and the CLI's share, then the refit
// jobs (from "Refitting {} garments..." to the last "Refitting garments {}/{}...") and the rest:
// the driver's and the stages' own work, which should stay under 10 % of the build.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/build/start_build.h"
#include "app/base/jobs.h"
#include "core/config/loader.h"
#include "core/config/profile_match.h"
#include "red4/bodies/nipple_effects.h"
#include "red4/build/shaping.h"
#include "red4/morphtarget/paths.h"
#include "red4/shared_types.h"
#include "red4/wolvenkit/runner.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_garment_copies.h"
#include "testkit/lib/sample_slider_sets.h"
#include "testkit/lib/wolvenkit_control.h"

namespace {

using namespace tvl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kGarmentCount = 200;

// The stages in build order, and which of them a progress text opens (none: the text belongs
// to the stage running).
enum Stage : std::size_t { kBodies, kFollowing, kPhysics, kWardrobe, kCloth, kMod, kStageCount };
constexpr std::array<std::string_view, kStageCount> kStageNames = {"bodies", "body-following", "physics",
                                                                   "wardrobe refit", "cloth", "mod (build_mod)"};

std::optional<Stage> stage_opened_by(std::string_view text) {
  if (text.starts_with("Morphing ")) return kBodies;
  if (text.starts_with("Shaping ") || text.starts_with("Finding ") || text.starts_with("Exporting the skin") ||
      (text.starts_with("Refitting ") && text.find("cyberware") != std::string_view::npos))
    return kFollowing;
  if (text.starts_with("Building the physics")) return kPhysics;
  if (text.starts_with("Listing ") || text.starts_with("Fitting garments") || text.starts_with("Refitting "))
    return kWardrobe;
  if (text.starts_with("Extracting the garment entities") || text.starts_with("Reading ") ||
      text.starts_with("Laying out cloth") || text.starts_with("Building the cloth") || text.starts_with("Writing "))
    return kCloth;
  if (text.starts_with("Importing ") || text.starts_with("Checking ") || text.starts_with("Updating ") ||
      text.starts_with("Packing ") || text.starts_with("Saving ") || text.starts_with("Installing "))
    return kMod;
  return std::nullopt;
}

// The WolvenKit CLI with every run's start and end kept.
class TimedRunner final : public red4::WolvenKitRunner {
 public:
  TimedRunner(fs::path exe, fs::path material_depot) : cli_(std::move(exe), std::move(material_depot)) {
    cli_.time_limit = std::chrono::seconds(600);
  }
  red4::Red4Result<std::string> run(const red4::WolvenKitArgs& args) const override {
    const Clock::time_point start = Clock::now();
    auto output = cli_.run(args);
    const Clock::time_point end = Clock::now();
    std::lock_guard lock(mutex_);
    runs_.push_back({start, end});
    return output;
  }
  std::vector<std::pair<Clock::time_point, Clock::time_point>> take_runs() const {
    std::lock_guard lock(mutex_);
    return std::exchange(runs_, {});
  }

 private:
  red4::WolvenKitCli cli_;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<Clock::time_point, Clock::time_point>> runs_;
};

// What one build took, in seconds.
struct BuildTimes {
  double total = 0.0;
  std::array<double, kStageCount> stage{};
  std::array<double, kStageCount> cli{};
  double cli_total = 0.0;
  double refit_jobs = 0.0;
};

// The female V build's fixed parts, made once in a private folder.
struct Scene {
  fs::path folder;
  std::unique_ptr<testkit::WolvenKitStandin> standin;
  std::shared_ptr<TimedRunner> runner;
  red4::GameInstall game;
  red4::BuildBody plain;
  std::optional<red4::PreparedBody> loaded;
  std::vector<red4::GarmentFile> garments;
  bool ready = false;
  std::string error;

  ~Scene() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }

  // A job as start_build makes it for the loaded plain body with her wardrobe, physics and cloth.
  app::build::BuildJob job(const app::JobSender& sender) const {
    red4::BuildJob job;
    job.game = game;
    job.mod_name = "Build Bench";
    job.slider_set_source = "configs";
    job.destination.where = red4::ArchiveTarget::Export{folder / "out" / "build_bench.archive"};
    job.exporting = true;
    job.wolvenkit = runner;
    job.loaded = loaded->mesh;
    job.loaded_positions = loaded->positions;
    job.loaded_shape = loaded->arms;
    job.loaded_depot_path = plain.depot_path;
    job.nipples = red4::nipple_effect_values(plain.slider_set.profile[plain.profile], plain.values);
    job.loaded_included = true;
    job.reshaped_count = 1;
    job.variants = red4::body_variants_of(plain.depot_path);
    job.loaded_is_variant = true;
    red4::WardrobeRequest request;
    request.garments.source = red4::GarmentSource::Listed{garments};
    request.target = std::make_unique<red4::FitBody>(
        red4::FitBody{red4::FitBody::Loaded{loaded->arms->first, red4::FitNipples{plain.depot_path, job.nipples}}});
    job.wardrobe.emplace_back(red4::VGroup::Female, red4::WardrobePlan{red4::WardrobePlan::Refit{std::move(request)}});
    job.cloth.emplace(true, 1.0f);
    job.physics.push_back({red4::VGroup::Female, 1.0f, 1.0f});
    return app::build::BuildJob{sender, std::move(job), {}};
  }

  // Runs one build, cut into its stages.
  std::optional<BuildTimes> build() const {
    auto [sender, receiver] = make_channel<app::JobMessage>();
    std::vector<std::pair<Clock::time_point, std::string>> texts;
    std::thread stamper([&texts, receiver = std::move(receiver)]() mutable {
      while (auto message = receiver.recv())
        if (auto* status = std::get_if<app::job::Status>(&*message)) texts.emplace_back(Clock::now(), status->text);
    });
    app::build::BuildJob made = job(sender);
    sender = app::JobSender();  // the job's clone is the last: the stamper ends when the build drops it
    runner->take_runs();
    const Clock::time_point start = Clock::now();
    auto result = app::build::run_build_driver(std::move(made));
    const Clock::time_point end = Clock::now();
    stamper.join();
    if (!result) {
      fmt::print(stderr, "build failed: {}\n", result.error().chain_text());
      return std::nullopt;
    }

    // the stages' intervals from the texts that open them
    std::array<std::optional<std::pair<Clock::time_point, Clock::time_point>>, kStageCount> spans;
    // (the loaded body alone sends no text: what comes before the first text is the bodies')
    Stage current = kBodies;
    Clock::time_point opened = start;
    std::optional<Clock::time_point> refit_start, refit_end;
    for (const auto& [at, text] : texts) {
      if (text.starts_with("Refitting garments ")) refit_end = at;
      if (text.starts_with("Refitting ") && text.ends_with(" garments...")) refit_start = at;
      const std::optional<Stage> next = stage_opened_by(text);
      if (!next || *next == current) continue;
      spans[current] = {opened, at};
      current = *next;
      opened = at;
    }
    spans[current] = {opened, end};

    BuildTimes times;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    times.total = seconds(end - start);
    for (std::size_t s = 0; s < kStageCount; ++s)
      if (spans[s]) times.stage[s] = seconds(spans[s]->second - spans[s]->first);
    for (const auto& [run_start, run_end] : runner->take_runs()) {
      times.cli_total += seconds(run_end - run_start);
      for (std::size_t s = 0; s < kStageCount; ++s)
        if (spans[s] && run_start >= spans[s]->first && run_start < spans[s]->second)
          times.cli[s] += seconds(run_end - run_start);
    }
    if (refit_start && refit_end) times.refit_jobs = seconds(*refit_end - *refit_start);
    return times;
  }
};

// Writes each copy's .mesh beside its glTF: the game's garment it was copied from.
void write_copy_meshes(const testkit::SampleGame& game, const std::vector<red4::GarmentFile>& garments) {
  for (const red4::GarmentFile& garment : garments) {
    const std::size_t copy = garment.depot_path.find("\\copy_");
    const std::string original = garment.depot_path.substr(0, copy) + garment.depot_path.substr(copy + 9);
    const testkit::SampleFile* file = game.find(original);
    if (!file) throw std::runtime_error(original + " is not in the sample game");
    std::ofstream out(garment.mesh, std::ios::binary);
    out << file->bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + garment.mesh.string());
  }
}

Scene& scene() {
  static Scene s;
  static const bool made = [](Scene* built) {
    try {
      built->folder = fs::temp_directory_path() / fmt::format("corvane-build-bench-{}", ::getpid());
      fs::create_directories(built->folder / "data");
      fs::create_directories(built->folder / "config");
      ::setenv("XDG_DATA_HOME", (built->folder / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (built->folder / "config").c_str(), 1);
      const testkit::CachedGame cached = testkit::cached_sample_game({});
      built->game = red4::GameInstall{cached.game, true};
      built->standin = std::make_unique<testkit::WolvenKitStandin>();
      built->runner = std::make_shared<TimedRunner>(built->standin->exe(), built->standin->material_depot());

      auto set = config::load_slider_set(cached.slider_sets / testkit::kSampleSliderSetFile);
      if (!set) throw std::runtime_error("the sample slider set does not load");
      const std::string plain(red4::GAME_BODIES[0].depot_path);
      const std::size_t profile = config::find_profile_for_depot_path(*set, plain).value_or(0);
      built->plain = red4::BuildBody{"Player body (feminine)", plain, std::nullopt, std::move(*set),
                                     {{std::string(testkit::kSampleChestSlider), 0.6f},
                                      {std::string(testkit::kSampleArmsSlider), 1.0f}},
                                     profile};
      const red4::PipelineContext ctx{built->folder / "data" / "tavrel" / "cache", *built->runner, built->game};
      auto prepared = red4::prepare_body_entry(built->plain, ctx, [](std::string_view) {});
      if (!prepared) throw std::runtime_error(prepared.error().chain_text());
      if (!prepared->arms) throw std::runtime_error("the plain body has no arms");
      built->loaded = std::move(*prepared);

      auto game = testkit::build_sample_game(testkit::SampleGameOptions{});
      if (!game) throw std::runtime_error(game.error());
      built->garments = testkit::write_sample_garment_copies(*game, built->folder / "garments", kGarmentCount);
      write_copy_meshes(*game, built->garments);
      // the warm-up build: every game file a build reads is in the cache afterwards
      if (!built->build()) throw std::runtime_error("the warm-up build failed");
      built->ready = true;
    } catch (const std::exception& e) {
      built->error = e.what();
    }
    return true;
  }(&s);
  (void)made;
  return s;
}

std::vector<BuildTimes>& measured() {
  static std::vector<BuildTimes> all;
  return all;
}

void BM_WarmFemaleVBuild200Garments(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ready) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  BuildTimes last;
  for (auto _ : state) {
    auto times = s.build();
    if (!times) {
      state.SkipWithError("the build failed");
      return;
    }
    last = *times;
    measured().push_back(last);
  }
  for (std::size_t stage = 0; stage < kStageCount; ++stage)
    state.counters[fmt::format("{}_s", kStageNames[stage])] = last.stage[stage];
  state.counters["cli_s"] = last.cli_total;
  state.counters["refit_jobs_s"] = last.refit_jobs;
  state.counters["rest_share"] = (last.total - last.cli_total - last.refit_jobs) / last.total;
}
BENCHMARK(BM_WarmFemaleVBuild200Garments)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// The median build's table: per stage its time and the CLI's part of it, then the whole.
void print_table() {
  std::vector<BuildTimes> all = measured();
  if (all.empty()) return;
  std::sort(all.begin(), all.end(), [](const BuildTimes& a, const BuildTimes& b) { return a.total < b.total; });
  const BuildTimes& median = all[all.size() / 2];
  fmt::print("\nwarm female V build, {} garments: the median of {} builds\n", kGarmentCount, all.size());
  fmt::print("{:<22} {:>9} {:>9} {:>9}\n", "stage", "wall s", "CLI s", "own s");
  for (std::size_t s = 0; s < kStageCount; ++s)
    fmt::print("{:<22} {:>9.3f} {:>9.3f} {:>9.3f}\n", kStageNames[s], median.stage[s], median.cli[s],
               median.stage[s] - median.cli[s]);
  const double rest = median.total - median.cli_total - median.refit_jobs;
  fmt::print("{:<22} {:>9.3f}\n", "whole build", median.total);
  fmt::print("{:<22} {:>9.3f}\n", "CLI runs", median.cli_total);
  fmt::print("{:<22} {:>9.3f}\n", "garment refit jobs", median.refit_jobs);
  fmt::print("{:<22} {:>9.3f}  ({:.1f} % of the build; goal < 10 %)\n", "the rest", rest, 100.0 * rest / median.total);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  return 0;
}
