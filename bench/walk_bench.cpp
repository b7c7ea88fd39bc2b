// The walking preview's per-frame work on a female body of about 50,000 first-LOD vertices
// (the test kit's humanoid_body, finer than the sample game's) with up to four influences per
// vertex, and a 10,000-vertex garment around her torso:
// - pose and skinning of the body (walk pose, 23 bone matrices, joint matrices, skinning,
//   grounding), on one core and on the whole pool: goals 1.5 ms and 0.5 ms;
// - one spring step of the four soft points at dt = 0.1 s (12 sub-steps): goal 0.2 ms;
// - deform_with_jiggle of the garment at dt = 0.1 s (12 sub-steps) on one core: goal 1 ms.
// `build/walk_bench` (add --benchmark_repetitions=9 for medians).
#include "app/render/jiggle.h"
#include "app/render/rig.h"
#include "app/preview/walk.h"
#include "testkit/lib/humanoid_mesh.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <stdexcept>

namespace {

using namespace tvl;
using namespace tvl::app::preview;

// The body bound to the rig, with its garment and springs.
struct WalkFixture {
  std::vector<morph::Submesh> parts;
  std::vector<std::vector<glm::vec3>> rest;
  std::vector<bool> first_lod;
  RigBinding binding;
  std::vector<PrimitiveSkin> skins;
  std::vector<JigglePoint> points;
  std::vector<std::vector<glm::vec3>> garment;
  std::vector<glm::vec3> body_flat;
  size_t vertices = 0;
  size_t influences = 0;
};

const WalkFixture& fixture() {
  static const WalkFixture f = [] {
    const testkit::HumanoidDetail detail = testkit::kFineHumanoidDetail;
    const testkit::HumanoidBody body = testkit::humanoid_body(testkit::feminine_humanoid(), detail);
    WalkFixture out;
    std::vector<red4::SkinJoint> joints;
    for (const testkit::HumanoidJoint& joint : body.skeleton) joints.push_back({joint.name, joint.position});
    const RigRemap remap = bind_mesh_to_rig(out.binding, joints, "bench body");
    for (const testkit::MeshPart& part : body.parts) {
      out.parts.push_back({part.name, part.positions, part.indices});
      out.rest.push_back(part.positions);
      out.first_lod.push_back(true);
      out.skins.push_back(primitive_skin(part.influences, remap));
      out.vertices += part.positions.size();
      out.influences += out.skins.back().influences.size();
      out.body_flat.insert(out.body_flat.end(), part.positions.begin(), part.positions.end());
    }
    // the garment: the torso's vertices pushed out along their normals, 5 mm to 15 cm
    std::vector<glm::vec3> garment;
    const testkit::MeshPart& torso = body.parts.front();
    for (size_t v = 0; v < torso.positions.size() && garment.size() < 10'000; ++v) {
      const float reach = 0.005f + 0.145f * static_cast<float>(v % 97) / 96.0f;
      garment.push_back(torso.positions[v] + torso.normals[v] * reach);
    }
    out.garment = {std::move(garment)};
    out.points = build_jiggle_points(out.parts, out.first_lod, nullptr, out.binding);
    if (out.points.size() != 4 || out.garment[0].size() != 10'000)
      throw std::runtime_error("the bench body lacks its soft points or its garment");
    return out;
  }();
  return f;
}

// One walking frame's pose and skinning of the body.
void pose_and_skin(benchmark::State& state, int threads) {
  const WalkFixture& f = fixture();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  tbb::task_arena arena(threads);
  WalkState walk;
  walk.weight = 1.0f;
  const float leg = leg_length(f.binding);
  for (auto _ : state) {
    walk.phase = std::fmod(walk.phase + 0.1f, 6.2831853f);
    arena.execute([&] {
      const RigPose pose = sample_walk_pose(walk, leg);
      const BoneMatrices bones = pose_rig_bones(f.binding, pose);
      JointMatrices joints = rig_joint_matrices(f.binding, bones);
      red4::MorphedPositions posed = skin_submeshes(f.rest, f.skins, joints);
      ground_posed(f.rest, f.first_lod, posed, joints);
      benchmark::DoNotOptimize(posed.data());
    });
  }
  state.counters["vertices"] = static_cast<double>(f.vertices);
  state.counters["influences_per_vertex"] = static_cast<double>(f.influences) / static_cast<double>(f.vertices);
}

void BM_PoseAndSkinBodyOneCore(benchmark::State& state) { pose_and_skin(state, 1); }
BENCHMARK(BM_PoseAndSkinBodyOneCore)->Unit(benchmark::kMillisecond);

void BM_PoseAndSkinBodyAllCores(benchmark::State& state) {
  pose_and_skin(state, static_cast<int>(tbb::info::default_concurrency()));
}
BENCHMARK(BM_PoseAndSkinBodyAllCores)->Unit(benchmark::kMillisecond);

// One spring step of the four soft points with 12 sub-steps, the offsets added to the body.
void BM_SpringStep(benchmark::State& state) {
  const WalkFixture& f = fixture();
  std::vector<JigglePoint> points = f.points;
  const JiggleAmounts amounts{.enabled = true, .breasts = 1.0f, .glutes = 1.0f};
  red4::MorphedPositions posed = f.rest;
  size_t weighted = 0;
  for (const JigglePoint& p : points) weighted += p.weights.size();
  float phase = 0.0f;
  for (auto _ : state) {
    phase += 0.1f;
    const BoneMatrices bones = pose_rig_bones(f.binding, builtin_walk_pose(phase, 1.0f, 0.9f));
    step_preview_jiggle(points, bones, 0.1f, amounts, posed);
    benchmark::DoNotOptimize(posed.data());
  }
  state.counters["weighted_vertices"] = static_cast<double>(weighted);
}
BENCHMARK(BM_SpringStep)->Unit(benchmark::kMicrosecond);

// The garment's sway with 12 sub-steps on one core.
void BM_DeformWithJiggleOneCore(benchmark::State& state) {
  const WalkFixture& f = fixture();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  tbb::task_arena arena(1);
  GarmentSway sway = build_jiggle_weights(f.garment, f.body_flat);
  std::vector<std::vector<glm::vec3>> garment = f.garment;
  float t = 0.0f;
  for (auto _ : state) {
    t += 0.1f;
    const glm::vec3 shift(0.02f * std::sin(t), 0.0f, 0.01f * std::cos(t));
    for (size_t v = 0; v < garment[0].size(); ++v) garment[0][v] = f.garment[0][v] + shift;
    arena.execute([&] {
      red4::MorphedPositions swayed = deform_with_jiggle(sway, garment, 0.1f, 1.0f);
      benchmark::DoNotOptimize(swayed.data());
    });
  }
  state.counters["garment_vertices"] = static_cast<double>(garment[0].size());
}
BENCHMARK(BM_DeformWithJiggleOneCore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
