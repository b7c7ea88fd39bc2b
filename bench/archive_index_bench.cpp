// Archive index reading and depot-path hashing: the work behind listing hundreds of installed
// mods and testing their indexes for bodies and garments. The read is set against its limit:
// the header and index block read with pread and the hash of every entry taken out, nothing
// sorted.
#include "bench/ratio_table.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "red4/game/archive.h"
#include "red4/game/depot_path.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/rdar_writer.h"

namespace {

using namespace tvl;

// An archive of `count` garment-like entries (no data), written once per size; `sorted` puts
// the entries in hash order, as an index written sorted would be.
std::filesystem::path bench_archive(int64_t count, bool sorted) {
  static const testkit::GameTree tree(false);
  static std::map<std::pair<int64_t, bool>, std::filesystem::path> written;
  auto& path = written[{count, sorted}];
  if (!path.empty()) return path;
  std::vector<testkit::RdarFile> files;
  files.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i)
    files.push_back(testkit::rdar_file(fmt::format("base\\characters\\garment\\item_{:06}\\t1_{:06}_pwa.mesh", i, i)));
  if (sorted) std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.hash < b.hash; });
  path = tree.root() / fmt::format("bench_{}{}.archive", count, sorted ? "_sorted" : "");
  (void)testkit::write_rdar(path, files);
  return path;
}

void BM_ReadArchiveIndex(benchmark::State& state) {
  const auto path = bench_archive(state.range(0), false);
  for (auto _ : state) {
    auto index = red4::read_archive_index(path);
    benchmark::DoNotOptimize(index);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadArchiveIndex)->Arg(100)->Arg(10'000)->Arg(200'000);

void BM_ReadSortedArchiveIndex(benchmark::State& state) {
  const auto path = bench_archive(state.range(0), true);
  for (auto _ : state) {
    auto index = red4::read_archive_index(path);
    benchmark::DoNotOptimize(index);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadSortedArchiveIndex)->Arg(200'000);

// The limit: open, pread of the header, pread of the index block into a buffer sized from the
// header, the first 8 bytes of every 56-byte entry into a vector; no checks, no sort.
void BM_PreadHashExtraction(benchmark::State& state) {
  const auto path = bench_archive(state.range(0), false);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    unsigned char header[40];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) state.SkipWithError("header");
    uint64_t offset = 0;
    uint32_t size = 0;
    std::memcpy(&offset, header + 8, 8);
    std::memcpy(&size, header + 16, 4);
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(size);
    if (::pread(fd, block.get(), size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) state.SkipWithError("block");
    ::close(fd);
    uint32_t count = 0;
    std::memcpy(&count, block.get() + 16, 4);
    std::vector<uint64_t> hashes(count);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(&hashes[i], block.get() + 28 + 56 * size_t{i}, 8);
    benchmark::DoNotOptimize(hashes.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PreadHashExtraction)->Arg(200'000);

const std::string kMixedCasePath =
    "Base/Characters/Common/Player_Base_Bodies/Player_Female_Average/T0_000_PWA_BASE__FULL.MESH";

void BM_DepotPathHash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(red4::depot_path_hash(kMixedCasePath));
}
BENCHMARK(BM_DepotPathHash);

// The limit of depot_path_hash: fnv1a64 over a path already normalised.
void BM_Fnv1a64(benchmark::State& state) {
  const std::string normalized = red4::normalize_depot_path(kMixedCasePath);
  for (auto _ : state) benchmark::DoNotOptimize(red4::fnv1a64(normalized));
}
BENCHMARK(BM_Fnv1a64);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<tvl::bench::RatioRow> rows = {
      {"read_archive_index 200k / pread + hash extraction", "BM_ReadArchiveIndex/200000",
       "BM_PreadHashExtraction/200000", "<= 3"},
      {"read_archive_index 200k sorted / pread + extraction", "BM_ReadSortedArchiveIndex/200000",
       "BM_PreadHashExtraction/200000", "-"},
      {"depot_path_hash / fnv1a64 of the normalised path", "BM_DepotPathHash", "BM_Fnv1a64", "-"},
  };
  return tvl::bench::run_with_table(argc, argv, {.ratios = rows, .slopes = {}});
}
