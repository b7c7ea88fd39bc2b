// Listing the backups of moved mods as the Settings window's Advanced tab does every frame it
// shows: a backup root with 50 backup folders, each holding its restore.json and the moved
// files, plus a few entries that are not backups; the file cache warm. Goal: under 1 ms.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "red4/mods/moved_mods.h"
#include "testkit/lib/game_tree.h"

namespace {

using namespace tvl;

constexpr int kBackups = 50;

// The scratch root, filled once.
void fill_root(const testkit::GameTree& made) {
  for (int backup = 0; backup < kBackups; ++backup) {
    const std::string folder = fmt::format("moved_mods/{}", 1'700'000'000 + backup * 100);
    made.write(fmt::format("{}/archive/pc/mod/body_{:02}.archive", folder, backup), "RDAR");
    made.write(fmt::format("{}/restore.json", folder),
               fmt::format("[\n  {{\n    \"from\": \"/game/archive/pc/mod/body_{0:02}.archive\",\n    \"to\": "
                           "\"/data/{1}/archive/pc/mod/body_{0:02}.archive\"\n  }}\n]",
                           backup, folder));
  }
  made.folder("moved_mods/not_a_backup");
  made.write("moved_mods/stray.txt", "x");
}

const testkit::GameTree& bench_root() {
  static const testkit::GameTree tree(false);
  static const bool filled = (fill_root(tree), true);
  (void)filled;
  return tree;
}

void BM_ListMovedModBackups(benchmark::State& state) {
  const std::filesystem::path root = bench_root().root() / "moved_mods";
  if (red4::list_moved_mod_backups(root).size() != kBackups) state.SkipWithError("the backups were not made");
  for (auto _ : state) {
    std::vector<std::filesystem::path> backups = red4::list_moved_mod_backups(root);
    benchmark::DoNotOptimize(backups);
  }
}
BENCHMARK(BM_ListMovedModBackups)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
