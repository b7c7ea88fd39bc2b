// Measuring the cache folder as the Settings window does once per opening, on the
// user-interface thread: a cache of 20,000 files in 200 folders of two levels (an extraction
// cache's shape), plus imported bodies the measurement leaves out; the file cache warm.
// Goal: under 50 ms.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "app/kit/settings/cache_folder.h"
#include "testkit/lib/game_tree.h"

namespace {

using namespace tvl;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
constexpr uint64_t kFileBytes = 64;

void fill_cache(const testkit::GameTree& made) {
  const std::string bytes(kFileBytes, 'x');
  for (int folder = 0; folder < kFolders; ++folder)
    for (int file = 0; file < kFilesPerFolder; ++file)
      made.write(fmt::format("cache/depot/base_{:02}/part_{:03}/file_{:03}.json", folder / 20, folder, file), bytes);
  for (int file = 0; file < 100; ++file) made.write(fmt::format("cache/imported/body/file_{:03}.glb", file), bytes);
}

const testkit::GameTree& bench_cache() {
  static const testkit::GameTree tree(false);
  static const bool filled = (fill_cache(tree), true);
  (void)filled;
  return tree;
}

void BM_CacheFolderSize(benchmark::State& state) {
  const std::filesystem::path cache = bench_cache().root() / "cache";
  constexpr uint64_t kExpected = uint64_t{kFolders} * kFilesPerFolder * kFileBytes;
  if (app::settings::cache_folder_size(cache) != kExpected) state.SkipWithError("the cache was not made");
  for (auto _ : state) {
    uint64_t size = app::settings::cache_folder_size(cache);
    benchmark::DoNotOptimize(size);
  }
  state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_CacheFolderSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
