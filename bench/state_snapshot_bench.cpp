// The `get_state` snapshot as agents poll it, on a sample-game App: female V loaded with the
// sample slider set and two sliders moved, three imported bodies in the body list, 150 listed
// garments, an open project with kept edits of five other bodies, ticks and group settings, 240
// frame times, and a moved-mods folder holding 12 backups. Every snapshot recomputes the
// project's fingerprint and lists the moved-mods folder. Goal: under 2 ms a snapshot.
//
// Beside the whole snapshot, its two costs that grow with the user's files are measured on
// the same App (the project fingerprint and the listing of the backups), and the snapshot
// written as the tool's pretty text.
#include "app/base/app.h"
#include "app/model/bodies/body.h"
#include "app/bodies/slider_sets.h"
#include "app/build/deploy_check.h"
#include "app/project/fingerprint.h"
#include "app/shell/state_snapshot.h"
#include "app/model/wardrobe/wardrobe.h"
#include "core/base/json.h"
#include "red4/mods/moved_mods.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tvl;
namespace fs = std::filesystem;

constexpr size_t kPlainFemaleRow = 0;
constexpr size_t kImportedBodies = 3;
constexpr size_t kGarments = 150;
constexpr size_t kEditedBodies = 5;
constexpr size_t kBackups = 12;
constexpr size_t kFrameTimes = 240;
constexpr std::string_view kFemalePlain =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Backups as a deploy leaves them when it moves mods aside: a folder per move with its
// restore.json and the moved archive, and a stray file that is no backup.
void fill_moved_mods(const fs::path& root) {
  for (size_t backup = 0; backup < kBackups; ++backup) {
    const fs::path folder = root / fmt::format("{}", 1'700'000'000 + backup * 100);
    write_file(folder / fmt::format("archive/pc/mod/body_{:02}.archive", backup), "RDAR");
    write_file(folder / "restore.json",
               fmt::format("[\n  {{\n    \"from\": \"/game/archive/pc/mod/body_{0:02}.archive\",\n    \"to\": "
                           "\"{1}/archive/pc/mod/body_{0:02}.archive\"\n  }}\n]",
                           backup, folder.string()));
  }
  write_file(root / "stray.txt", "x");
}

// Feminine garments of the game's kinds, spread over the garment folders, with a few of the
// expansion's.
std::vector<red4::GarmentFile> listed_garments() {
  constexpr std::string_view prefixes[] = {"h1", "f1", "t0", "t1", "t2", "a0", "g1", "l0", "l1", "s1", "i1"};
  std::vector<red4::GarmentFile> files;
  for (size_t i = 0; i < kGarments; ++i) {
    const std::string root = i % 9 == 0 ? "ep1" : "base";
    files.push_back({fmt::format("{}\\characters\\garment\\set_{}\\{}_{:03}_pwa_garment_{}.mesh", root, i / 20,
                                 prefixes[i % std::size(prefixes)], i, i),
                     "/cache/garment.mesh", "/cache/garment.glb"});
  }
  return files;
}

// The App as an agent finds it in the middle of a session.
class SnapshotApp {
 public:
  SnapshotApp() {
    testkit::HeadlessAppOptions options = testkit::quiet_start_options();
    options.settings->reduce_motion = true;
    for (size_t i = 0; i < kImportedBodies; ++i) {
      app::settings::ImportedBody body;
      body.label = fmt::format("Imported body {}", i + 1);
      body.depot_path = std::string(kFemalePlain);
      body.root = fmt::format("/imported/body_{}", i);
      options.settings->imported_bodies.push_back(std::move(body));
    }
    headless_ = std::make_unique<testkit::HeadlessApp>(std::move(options));
    app::App& app = headless_->app();
    const auto loaded =
        headless_->load_body_with_sample_set(kPlainFemaleRow, {testkit::cached_sample_game({}).slider_sets});
    if (!loaded) throw std::runtime_error("female V did not load: " + loaded.error());
    if (!headless_->pump_until_idle()) throw std::runtime_error("the garment listing did not end");
    app::bodies::set_slider_value(app.shaping, testkit::kSampleChestSlider, 0.5f);

    app.wardrobe.garments.clear();
    const std::vector<red4::GarmentFile> garments = listed_garments();
    app::wardrobe::merge_game_garments(app.wardrobe, garments);

    for (size_t b = 0; b < kEditedBodies; ++b) {
      const app::BodyEntry& entry = app.body_list.entries[b + 1];
      app::bodies::BodyEdits edits{std::string(testkit::kSampleSliderSetName), "/configs/sample.corvs", {}};
      edits.values["waist"] = 0.1f * static_cast<float>(b + 1);
      edits.values["hips"] = 0.25f;
      app.body_list.other_bodies[app::body_key(entry)] = std::move(edits);
      app.body_list.include_map[app::body_key(entry)] = b % 2 == 0;
    }
    app.body_list.include_map[app::body_key(app.body_list.entries[kPlainFemaleRow])] = true;
    app.body_list.include_map[app::body_key(app.body_list.entries.back())] = true;
    app.body_list.group_settings[app::bodies::BodyGroup::female_v()].physics.breasts = 1.5f;
    app.project.path = headless_->scratch() / "session.corv";
    app.project.saved_fingerprint = app::project::project_fingerprint(app);

    for (size_t i = 0; i < kFrameTimes; ++i) app.main_window.frame_times.push_back(0.6f + 0.01f * static_cast<float>(i % 37));

    moved_mods_ = app::build::moved_mods_folder();
    fill_moved_mods(moved_mods_);
    if (red4::list_moved_mod_backups(moved_mods_).size() != kBackups)
      throw std::runtime_error("the moved-mods backups were not made in " + moved_mods_.string());
  }

  const app::App& app() const { return headless_->app(); }
  const fs::path& moved_mods() const { return moved_mods_; }

 private:
  std::unique_ptr<testkit::HeadlessApp> headless_;
  fs::path moved_mods_;
};

// Made once: loading female V runs the stand-in.
const SnapshotApp& snapshot_app() {
  static const SnapshotApp made;
  return made;
}

// The state holds what the snapshot is meant to describe.
bool described(benchmark::State& state, const Json& snapshot) {
  const size_t garments = snapshot_app().app().wardrobe.garments.size();
  if (snapshot["body"].is_null() || snapshot["sliders"].empty() || garments < kGarments ||
      snapshot["deploy_check"]["moved_mods"].size() != kBackups || snapshot["project"].is_null()) {
    state.SkipWithError(fmt::format("the snapshot misses part of the session: body {}, {} sliders, {} garments, {} backups",
                                    snapshot["body"].dump(), snapshot["sliders"].size(), garments,
                                    snapshot["deploy_check"]["moved_mods"].size())
                            .c_str());
    return false;
  }
  state.counters["garments"] = static_cast<double>(garments);
  state.counters["sliders"] = static_cast<double>(snapshot["sliders"].size());
  return true;
}

void BM_GetStateJson(benchmark::State& state) {
  const app::App& app = snapshot_app().app();
  if (!described(state, app::agent::get_state_json(app))) return;
  for (auto _ : state) benchmark::DoNotOptimize(app::agent::get_state_json(app));
}
BENCHMARK(BM_GetStateJson)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The tool's answer: the snapshot written as pretty text.
void BM_GetStateText(benchmark::State& state) {
  const app::App& app = snapshot_app().app();
  if (!described(state, app::agent::get_state_json(app))) return;
  for (auto _ : state) benchmark::DoNotOptimize(dump_pretty(app::agent::get_state_json(app)));
  state.counters["bytes"] = static_cast<double>(dump_pretty(app::agent::get_state_json(app)).size());
}
BENCHMARK(BM_GetStateText)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ProjectFingerprint(benchmark::State& state) {
  const app::App& app = snapshot_app().app();
  for (auto _ : state) benchmark::DoNotOptimize(app::project::project_fingerprint(app));
}
BENCHMARK(BM_ProjectFingerprint)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ListMovedMods(benchmark::State& state) {
  const fs::path& root = snapshot_app().moved_mods();
  for (auto _ : state) benchmark::DoNotOptimize(red4::list_moved_mod_backups(root));
}
BENCHMARK(BM_ListMovedMods)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
