// The arm cyberware assignment of a build: assign_arm_cyberware over 50 cyberware glTF files
// (copies of the sample's feminine arm cyberware under distinct names) between female V's
// third-person body with her arms joined (24,173 + arm vertices at the first level of detail)
// and her first-person torso and arms held apart as the sample places them. Each round builds
// both bodies' trees, reads every file and measures every fifth first-level vertex against
// both. Goal under 100 ms.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "red4/build/cyberware.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/resource_format.h"
#include "testkit/lib/sample_game.h"

namespace {

using namespace tvl;
namespace fs = std::filesystem;

const std::string kFemale = "base\\characters\\common\\player_base_bodies\\player_female_average\\";
constexpr std::size_t kMeshCount = 50;

std::vector<std::uint8_t> glb_bytes_of(const testkit::SampleFile& file) {
  auto document = testkit::parse_resource(file.bytes);
  return *testkit::mesh_glb(*document);
}

// The sample's meshes at `paths` joined as one body, rest positions moved by `shift`.
red4::ShapedBody joined_body(const testkit::SampleGame& game, std::span<const std::string> paths, glm::vec3 shift) {
  std::vector<red4::Submesh> submeshes;
  std::vector<bool> mask;
  red4::MorphedPositions shaped;
  for (const std::string& path : paths) {
    const red4::GlbMesh mesh = *red4::read_glb_mesh(glb_bytes_of(*game.find(path)));
    for (red4::Submesh& submesh : red4::glb_submeshes(mesh)) {
      for (glm::vec3& p : submesh.positions) p += shift;
      shaped.push_back(submesh.positions);
      submeshes.push_back(std::move(submesh));
    }
    for (bool top : red4::top_lod_mask(mesh)) mask.push_back(top);
  }
  return red4::make_shaped_body(std::move(submeshes), std::move(mask), std::move(shaped));
}

// The two bodies and the cyberware files in a private folder, made once.
struct Scene {
  fs::path folder;
  red4::ShapedBody third_person;
  red4::ShapedBody first_person;
  std::vector<red4::GarmentFile> meshes;
  std::size_t mesh_vertices = 0;

  ~Scene() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const Scene& scene() {
  static const Scene s = [] {
    Scene built;
    built.folder = fs::temp_directory_path() / fmt::format("corvane-cyberware-bench-{}", ::getpid());
    fs::create_directories(built.folder);
    const testkit::SampleGame game = *testkit::build_sample_game(testkit::SampleGameOptions{});

    const std::string third[] = {kFemale + "t0_000_pwa_base__full.mesh", kFemale + "arms_hq\\a0_000_pwa_base_hq__full.mesh"};
    const std::string first[] = {kFemale + "fpp\\t0_000_pwa_fpp__torso.mesh", kFemale + "fpp\\a0_000_pwa_fpp__full_l.mesh",
                                 kFemale + "fpp\\a0_000_pwa_fpp__full_r.mesh"};
    built.third_person = joined_body(game, third, glm::vec3(0.0f));
    built.first_person = joined_body(game, first, testkit::kSampleFirstPersonArmOffset);

    // the readable feminine cyberware, copied under distinct depot paths until there are 50
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sample;
    for (testkit::SampleCyberware mesh : {testkit::SampleCyberware::OnLeftForearm, testkit::SampleCyberware::FirstPerson,
                                          testkit::SampleCyberware::OnRightForearm}) {
      const std::string path = testkit::sample_cyberware_path(mesh, true);
      sample.emplace_back(path, glb_bytes_of(*game.find(path)));
    }
    for (std::size_t i = 0; i < kMeshCount; ++i) {
      const auto& [depot_path, bytes] = sample[i % sample.size()];
      const fs::path glb = built.folder / fmt::format("{}.glb", i);
      std::ofstream(glb, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      built.meshes.push_back({fmt::format("{}_{:02}.mesh", depot_path.substr(0, depot_path.size() - 5), i),
                              fs::path(glb).replace_extension("mesh"), glb});
      for (const red4::Submesh& submesh : red4::glb_submeshes(*red4::read_glb_mesh(bytes)))
        built.mesh_vertices += submesh.positions.size();
    }
    return built;
  }();
  return s;
}

void BM_AssignFiftyCyberwareMeshes(benchmark::State& state) {
  const Scene& s = scene();
  const red4::ShapedBodyView first_person = red4::view_of(s.first_person);
  std::size_t to_first_person = 0, failures = 0;
  for (auto _ : state) {
    const red4::CyberwareAssignment assignment =
        red4::assign_arm_cyberware(s.meshes, red4::view_of(s.third_person), first_person);
    to_first_person = assignment.body_b.size();
    failures = assignment.failures.size();
    benchmark::DoNotOptimize(assignment.body_a.data());
  }
  state.counters["meshes"] = static_cast<double>(s.meshes.size());
  state.counters["mesh_vertices"] = static_cast<double>(s.mesh_vertices);
  state.counters["first_person"] = static_cast<double>(to_first_person);
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_AssignFiftyCyberwareMeshes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
