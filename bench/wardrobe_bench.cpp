// One frame's worth of wardrobe reads over 10,000 garments, as the Wardrobe tab and Manage
// Wardrobe make them every frame while they show: the refit-block reason of every garment, the
// two counts, a filter of the rows, and Manage Wardrobe's listed rows with their names and the
// selected mods. The frame budget for all of it is 1 ms on one core.
#include "app/wardrobe/manage_wardrobe.h"
#include "app/wardrobe/model.h"
#include "app/wardrobe/refit_choice.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <numeric>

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
  std::vector<size_t> rows(wardrobe.garments.size());
  std::iota(rows.begin(), rows.end(), size_t{0});
  for (auto _ : state) {
    size_t blocked = 0;
    for (const Garment& garment : wardrobe.garments) blocked += refit_block_reason(wardrobe, garment).has_value();
    const size_t total = refitable_garment_count(wardrobe);
    const size_t included = included_garment_count(wardrobe);
    const std::vector<size_t> shown = filter_garment_rows(wardrobe, rows, "torso");
    // Manage Wardrobe: the listed rows under its filter, their names, the selected mods.
    const std::vector<size_t> listed = manage_list_indices(wardrobe, "pwa");
    wardrobe.manage_rows.clear();
    wardrobe.manage_rows.reserve(listed.size());
    for (const size_t index : listed) wardrobe.manage_rows.push_back(wardrobe.garments[index].name);
    const std::vector<std::string> mods = selected_mod_names(wardrobe);
    benchmark::DoNotOptimize(blocked + total + included + shown.size() + wardrobe.manage_rows.size() + mods.size());
  }
  state.counters["garments"] = static_cast<double>(wardrobe.garments.size());
}
BENCHMARK(BM_WardrobeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
