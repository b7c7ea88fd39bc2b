// Whole-file reads: read_file_bytes (with and without a size limit) against the plain read
// it stands in for, a buffer sized up front from fstat and filled by a read loop, on warm
// files of a settings file's size (16 KiB), a mesh's (1 MiB) and a body glTF's (8 MiB).
#include "bench/plain_read.h"
#include "bench/ratio_table.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "core/base/atomic_file.h"
#include "testkit/lib/game_tree.h"

namespace {

using namespace tvl;

constexpr tvl::FileSizeLimit kBenchLimit{std::uint64_t{1} << 30, "benchmark files"};

// A file of `size` bytes of varied text, written once per size.
const std::filesystem::path& bench_file(int64_t size) {
  static const testkit::GameTree tree(false);
  static std::map<int64_t, std::filesystem::path> written;
  auto& path = written[size];
  if (path.empty()) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    path = tree.write("file_" + std::to_string(size), bytes);
  }
  return path;
}

void BM_ReadFileBytes(benchmark::State& state) {
  const auto& path = bench_file(state.range(0));
  for (auto _ : state) {
    auto bytes = read_file_bytes(path);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadFileBytes)->Arg(16 << 10)->Arg(1 << 20)->Arg(8 << 20);

void BM_ReadFileBytesBounded(benchmark::State& state) {
  const auto& path = bench_file(state.range(0));
  for (auto _ : state) {
    auto bytes = read_file_bytes(path, kBenchLimit);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadFileBytesBounded)->Arg(16 << 10)->Arg(1 << 20)->Arg(8 << 20);

// The peer: open, fstat, one buffer of that size (not cleared), read until it is full or the
// file ends, close.
void BM_PlainSizedRead(benchmark::State& state) {
  const auto& path = bench_file(state.range(0));
  for (auto _ : state) {
    const bench::PlainRead read = bench::plain_sized_read(path);
    benchmark::DoNotOptimize(read.bytes.get());
    benchmark::DoNotOptimize(read.size);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainSizedRead)->Arg(16 << 10)->Arg(1 << 20)->Arg(8 << 20);

}  // namespace

int main(int argc, char** argv) {
  std::vector<tvl::bench::RatioRow> rows;
  for (const char* size : {"16384", "1048576", "8388608"}) {
    rows.push_back({std::string("read_file_bytes ") + size + " / plain sized read",
                    std::string("BM_ReadFileBytes/") + size, std::string("BM_PlainSizedRead/") + size, "<= 1.2"});
    rows.push_back({std::string("read_file_bytes with a limit ") + size + " / plain read",
                    std::string("BM_ReadFileBytesBounded/") + size, std::string("BM_PlainSizedRead/") + size,
                    "<= 1.2"});
  }
  return tvl::bench::run_with_table(argc, argv, {.ratios = rows, .slopes = {}});
}
