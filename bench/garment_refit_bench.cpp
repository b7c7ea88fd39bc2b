// Garment refit of whole files on the sample game's female V (first level of detail as the
// refit target, her body widened by 3 % as the shaped one): refit_garments_parallel over 100
// garment files made from the sample's feminine garments (read, refit, written as glTF binary),
// once on one thread and once on the whole pool; the table gives the speed-up.
#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench/ratio_table.h"
#include "core/refit/refit_target.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/refit_garments.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"

namespace {

using namespace tvl;
namespace fs = std::filesystem;

constexpr std::string_view kFemaleBody =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
constexpr std::size_t kGarmentCount = 100;

std::vector<std::uint8_t> glb_bytes_of(const testkit::SampleFile& file) {
  auto document = testkit::parse_resource(file.bytes);
  return *testkit::mesh_glb(*document);
}

// The body target and the garment files in a private folder, made once.
struct Scene {
  fs::path folder;
  red4::RefitBody body;
  std::optional<refit::RefitTarget> target;
  std::vector<red4::GarmentFile> garments;
  std::size_t garment_vertices = 0;

  ~Scene() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const Scene& scene() {
  static const Scene s = [] {
    Scene built;
    built.folder = fs::temp_directory_path() / fmt::format("corvane-garment-refit-bench-{}", ::getpid());
    fs::create_directories(built.folder / "in");

    testkit::SampleGameOptions options;
    const testkit::SampleGame game = *testkit::build_sample_game(options);

    // female V's first level of detail, shaped 3 % wider
    const std::vector<std::uint8_t> body_bytes = glb_bytes_of(*game.find(kFemaleBody));
    const red4::GlbMesh body = *red4::read_glb_mesh(body_bytes);
    const std::vector<red4::Submesh> parts = red4::glb_submeshes(body);
    red4::MorphedPositions shaped;
    for (const red4::Submesh& part : parts) {
      shaped.push_back(part.positions);
      for (glm::vec3& p : shaped.back()) p *= glm::vec3(1.03f, 1.03f, 1.0f);
    }
    built.body = red4::merge_body_submeshes(parts, shaped, red4::top_lod_mask(body));
    built.target = *refit::build_refit_target(built.body.base_positions, built.body.shaped_positions, built.body.indices);

    // the sample's feminine garments, copied under distinct depot paths until there are 100
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sample;
    for (const testkit::SampleArchive& archive : game.archives)
      for (const testkit::SampleFile& file : archive.files)
        if (file.depot_path.find("\\garment\\") != std::string::npos && file.depot_path.find("_pwa_") != std::string::npos &&
            file.depot_path.ends_with(".mesh"))
          sample.emplace_back(file.depot_path, glb_bytes_of(file));
    for (std::size_t i = 0; i < kGarmentCount; ++i) {
      const auto& [depot_path, bytes] = sample[i % sample.size()];
      const fs::path glb = built.folder / "in" / fmt::format("{}.glb", i);
      std::ofstream(glb, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      const std::size_t cut = depot_path.rfind('\\');
      built.garments.push_back({fmt::format("{}\\copy_{:03}{}", depot_path.substr(0, cut), i, depot_path.substr(cut)),
                                fs::path(glb).replace_extension("mesh"), glb});
      for (const red4::Submesh& submesh : red4::glb_submeshes(*red4::read_glb_mesh(bytes)))
        built.garment_vertices += submesh.positions.size();
    }
    return built;
  }();
  return s;
}

void refit_hundred(benchmark::State& state, int threads) {
  const Scene& s = scene();
  tbb::task_arena arena(threads);
  std::size_t written = 0;
  for (auto _ : state)
    arena.execute([&] {
      const red4::RefitBatch batch =
          red4::refit_garments_parallel(s.garments, *s.target, {}, true, s.folder / "out", {});
      written = batch.outputs.size();
    });
  state.counters["garments"] = static_cast<double>(written);
  state.counters["garment_vertices"] = static_cast<double>(s.garment_vertices);
  state.counters["body_vertices"] = static_cast<double>(s.body.base_positions.size());
  state.counters["threads"] = threads;
}

void BM_RefitHundredGarmentsOneThread(benchmark::State& state) { refit_hundred(state, 1); }
BENCHMARK(BM_RefitHundredGarmentsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefitHundredGarmentsAllThreads(benchmark::State& state) {
  refit_hundred(state, tbb::info::default_concurrency());
}
BENCHMARK(BM_RefitHundredGarmentsAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tvl::bench::TableRows rows;
  rows.ratios = {
      {"100 garment files, all threads / one thread (1 / speed-up)", "BM_RefitHundredGarmentsAllThreads/real_time",
       "BM_RefitHundredGarmentsOneThread/real_time", "-"},
  };
  return tvl::bench::run_with_table(argc, argv, rows);
}
