// The Unique V rig framework search as the application runs it on the user-interface thread:
// a game folder with 300 small installed archives and no framework, so every index is read
// (the own-build test of the archive listing, then the scan), with the file cache warm.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "red4/mods/unique_v.h"
#include "testkit/lib/game_tree.h"

namespace {

using namespace tvl;

// The scratch game folder, made once.
const testkit::GameTree& bench_game() {
  static const testkit::GameTree tree;
  return tree;
}

// 300 archives of 20 garment-like entries each, half plain and half REDmods, and one .xl file.
void fill_game(const testkit::GameTree& tree) {
  for (int archive = 0; archive < 300; ++archive) {
    std::vector<std::string> depot_paths;
    for (int entry = 0; entry < 20; ++entry) {
      depot_paths.push_back(
          fmt::format("base\\characters\\garment\\mod_{:03}\\item_{:02}\\t1_{:03}_pwa.mesh", archive, entry, entry));
    }
    if (archive % 2 == 0) {
      tree.mod_archive(fmt::format("mod_{:03}.archive", archive), depot_paths);
    } else {
      tree.redmod(fmt::format("redmod_{:03}", archive), std::nullopt, {fmt::format("redmod_{:03}.archive", archive)},
                  depot_paths);
    }
  }
  tree.write("game/archive/pc/mod/garments.xl", "resource:\n  patch:\n    base\\x.mesh: [base\\y.mesh]\n");
}

void BM_FindUniqueVFramework(benchmark::State& state) {
  static const bool filled = [] {
    fill_game(bench_game());
    return true;
  }();
  (void)filled;
  const red4::GameInstall game{bench_game().game()};
  benchmark::DoNotOptimize(red4::find_unique_v_framework(game));  // warms the file cache
  for (auto _ : state) {
    red4::UniqueVFramework found = red4::find_unique_v_framework(game);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindUniqueVFramework)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
