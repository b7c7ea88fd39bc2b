// One frame's worth of wardrobe reads over 10,000 garments, as the Wardrobe tab and Manage
// Wardrobe make them every frame while they show: the refit-block reason of every garment, the
// two counts, the tab's included garments under its filter with the names of its rows, and
// Manage Wardrobe's listed rows with their names and the selected mods (budget 1 ms on one
// core); and one frame's drawing of the Wardrobe tab over the same list in a headless GUI
// context (budget 8 ms of CPU).
#include "app/base/app.h"
#include "app/wardrobe/manage_wardrobe.h"
#include "app/model/wardrobe/refit_choice.h"
#include "app/model/wardrobe/wardrobe.h"
#include "app/wardrobe/wardrobe_tab.h"
#include "tests/gui/headless.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using namespace tvl;
using namespace tvl::app::wardrobe;

// Garment counts of the list: game garments of both bodies and the expansion, and mods that
// ship some of the same depot paths.
constexpr size_t kGarments = 10000;
constexpr size_t kModGarments = 600;

// A wardrobe for a feminine V without the expansion, listed the way the listing merges it.
WardrobeState big_wardrobe() {
  constexpr std::string_view prefixes[] = {"h2", "h1", "f1", "t0", "t1", "t2", "a0", "g1", "l0", "l1", "s1", "i1", "q9"};
  constexpr std::string_view kinds[] = {"pwa", "pma", "pwa", "pwa"};
  std::vector<red4::GarmentFile> game;
  for (size_t i = 0; i + kModGarments < kGarments; ++i) {
    const std::string_view prefix = prefixes[i % std::size(prefixes)];
    const std::string root = i % 7 == 0 ? "ep1" : "base";
    game.push_back({fmt::format("{}\\characters\\garment\\set_{}\\{}_{:03}_{}_Garment_{}.mesh", root, i / 50, prefix,
                                i % 1000, kinds[i % std::size(kinds)], i),
                    "/cache/x.mesh", "/cache/x.glb"});
  }
  std::vector<ModGarmentFiles> mods(6);
  for (size_t i = 0; i < kModGarments; ++i) {
    ModGarmentFiles& mod = mods[i % mods.size()];
    mod.first = fmt::format("Mod {}", i % mods.size());
    // every other mod garment replaces a game garment (in another letter case)
    const std::string path = i % 2 == 0 ? game[i * 7].depot_path : fmt::format("base\\mods\\t1_{}_pwa_top.mesh", i);
    mod.second.push_back({fmt::format("{}", path), "/cache/m.mesh", "/cache/m.glb"});
  }
  WardrobeState wardrobe = new_wardrobe_state();
  wardrobe.wardrobe_body_kind = BodyKind::Feminine;
  merge_game_garments(wardrobe, game);
  merge_loaded_mod_garments(wardrobe, mods);
  tick_garments(wardrobe, std::vector<std::string>{"t1_000_pwa_Garment_0"}, false);
  return wardrobe;
}

void BM_WardrobeFrame(benchmark::State& state) {
  WardrobeState wardrobe = big_wardrobe();
  // A few rows selected, some of a mod, as after a Shift-click in Manage Wardrobe.
  for (size_t i = 0; i < 40; ++i) wardrobe.selection.insert(i * 211);
  wardrobe.tab_filter = "Torso";
  for (auto _ : state) {
    size_t blocked = 0;
    for (const Garment& garment : wardrobe.garments) blocked += refit_block_reason(wardrobe, garment).has_value();
    const size_t total = refitable_garment_count(wardrobe);
    const size_t included = included_garment_count(wardrobe);
    // The Wardrobe tab: its included garments, those its filter keeps, their names.
    const std::vector<size_t> tab_included = included_garment_indices(wardrobe);
    const std::vector<size_t> shown = collect_tab_rows(wardrobe, tab_included);
    // Manage Wardrobe: the listed rows under its filter, their names, the selected mods.
    const std::vector<size_t> listed = collect_manage_rows(wardrobe, "pwa");
    const std::vector<std::string> mods = selected_mod_names(wardrobe);
    benchmark::DoNotOptimize(blocked + total + included + tab_included.size() + shown.size() +
                             wardrobe.tab_rows.size() + wardrobe.manage_rows.size() + mods.size());
  }
  state.counters["garments"] = static_cast<double>(wardrobe.garments.size());
  state.counters["tab_rows"] = static_cast<double>(wardrobe.tab_rows.size());
}
BENCHMARK(BM_WardrobeFrame)->Unit(benchmark::kMicrosecond);

// The Wardrobe tab drawn for female V in the side panel's first size, a garment previewed (its
// readout drawn) and no filter, so every included garment is a row of the list.
void BM_WardrobeTabFrame(benchmark::State& state) {
  gui::testing::HeadlessWindow window({380.0f, 900.0f});
  app::App app;
  app.body_list.entries = app::collect_body_entries({}, false);
  app::bodies::LoadedBody body;
  body.entry = app.body_list.entries.front();
  app.shaping.loaded = std::move(body);
  app.wardrobe = big_wardrobe();
  GarmentPreview preview;
  preview.index = 3;
  preview.pushed_vertices = 120;
  preview.max_push = 0.004f;
  app.wardrobe.preview = std::move(preview);
  app::wardrobe::WardrobeAction action;
  for (int i = 0; i < 2; ++i) window.frame([&] { action = show_wardrobe_tab(app, 860.0f); });
  for (auto _ : state) window.frame([&] { action = show_wardrobe_tab(app, 860.0f); });
  benchmark::DoNotOptimize(action);
  state.counters["tab_rows"] = static_cast<double>(app.wardrobe.tab_rows.size());
  state.counters["widgets"] = static_cast<double>(window.widgets().rows.size());
}
BENCHMARK(BM_WardrobeTabFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
