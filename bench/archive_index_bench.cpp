// Archive index reading and depot-path hashing: the work behind listing hundreds of installed
// mods and testing their indexes for bodies and garments.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/rdar_writer.h"

namespace {

using namespace tvl;

// An archive of `count` garment-like entries (no data), written once per size.
std::filesystem::path bench_archive(const testkit::GameTree& tree, int64_t count) {
  std::vector<testkit::RdarFile> files;
  files.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i)
    files.push_back(testkit::rdar_file(fmt::format("base\\characters\\garment\\item_{:06}\\t1_{:06}_pwa.mesh", i, i)));
  const auto path = tree.root() / fmt::format("bench_{}.archive", count);
  (void)testkit::write_rdar(path, files);
  return path;
}

void BM_ReadArchiveIndex(benchmark::State& state) {
  const testkit::GameTree tree(false);
  const auto path = bench_archive(tree, state.range(0));
  for (auto _ : state) {
    auto index = red4::read_archive_index(path);
    benchmark::DoNotOptimize(index);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadArchiveIndex)->Arg(100)->Arg(10'000)->Arg(200'000);

void BM_DepotPathHash(benchmark::State& state) {
  const std::string path =
      "Base/Characters/Common/Player_Base_Bodies/Player_Female_Average/T0_000_PWA_BASE__FULL.MESH";
  for (auto _ : state) benchmark::DoNotOptimize(red4::depot_path_hash(path));
}
BENCHMARK(BM_DepotPathHash);

}  // namespace

BENCHMARK_MAIN();
