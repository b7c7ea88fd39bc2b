// One whole walking frame of the App (the frame's walk step, update_walk) on a female body of
// about 50,000 first-LOD vertices (the test kit's humanoid_body at kFineHumanoidDetail) with
// her skin texture coordinates, a bound nipple overlay of 3,842 vertices and a skinned
// 10,000-vertex garment around her torso, every spring on (breasts, glutes, garment sway):
// pose, skinning, grounding, springs, refresh_preview_mesh's buffers with the overlay, and the
// garment's skinning, jiggle, sway and buffers. Goal: under 8 ms on all cores; the same frame
// on one core is reported beside it.
//
// Where the time goes: the frame's parts, each as the frame runs it on the same App, on all
// cores (Parts/...): the body's pose, skinning and grounding; the spring step; the preview
// refresh (body buffers and overlay); the garment's skinning, jiggle, sway and buffers.
// `build/walk_frame_bench` (add --benchmark_repetitions=9 for medians).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/bodies/slider_sets.h"
#include "app/preview/body_upload.h"
#include "app/render/jiggle.h"
#include "app/render/renderer.h"
#include "app/render/rig.h"
#include "app/preview/nipple_preview.h"
#include "app/preview/walk.h"
#include "app/preview/walk_frame.h"
#include "app/wardrobe/garment_preview.h"
#include "app/model/wardrobe/wardrobe.h"
#include "testkit/lib/humanoid_mesh.h"
#include "testkit/lib/sample_game_builder.h"

namespace {

using namespace tvl;
using namespace tvl::app::preview;

constexpr float kFrameSeconds = 1.0f / 60.0f;
constexpr size_t kGarmentVertices = 10'000;
constexpr std::string_view kBodyPath = "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";

// The body as the App holds it once loaded, its overlay and the garment.
struct Scene {
  app::bodies::LoadedBody body;
  NippleOverlayPreview overlay;
  app::wardrobe::GarmentPreview garment;
  size_t body_vertices = 0;
};

const Scene& scene() {
  static const Scene s = [] {
    const testkit::HumanoidShape shape = testkit::feminine_humanoid();
    const testkit::HumanoidBody humanoid = testkit::humanoid_body(shape, testkit::kFineHumanoidDetail);
    std::vector<red4::SkinJoint> joints;
    for (const testkit::HumanoidJoint& joint : humanoid.skeleton) joints.push_back({joint.name, joint.position});

    Scene out;
    app::bodies::LoadedBody& body = out.body;
    body.entry = {"Female V (bench)", std::string(kBodyPath), std::nullopt};
    body.rig.emplace();
    const RigRemap remap = bind_mesh_to_rig(*body.rig, joints, "bench body");
    body.skins.emplace();
    for (const testkit::MeshPart& part : humanoid.parts) {
      body.parts.push_back({part.name, part.positions, part.indices});
      body.first_lod.push_back(true);
      body.uvs.push_back(part.uv0);
      body.skins->push_back(primitive_skin(part.influences, remap));
      out.body_vertices += part.positions.size();
    }
    body.skin = SkinImage{64, 64, std::vector<uint8_t>(64 * 64 * 4, 180)};

    // the nipple overlay bound to the body, warm
    const std::vector<testkit::MeshPart> overlay =
        testkit::nipple_overlay(testkit::HumanoidSurface(shape), humanoid.skeleton, 40, 48);
    const std::vector<morph::Submesh> overlay_parts{{overlay.front().name, overlay.front().positions, overlay.front().indices}};
    const std::vector<OverlayUvSet> uv_sets{{overlay.front().uv0, overlay.front().uv1}};
    std::vector<uint8_t> mask(body.parts.size(), 1);
    std::optional<NippleOverlayPreview> bound = make_nipple_overlay_mesh("bench body", overlay_parts, uv_sets, body.parts, mask);
    if (!bound) throw std::runtime_error("the bench overlay did not bind");
    bound->body_key = app::body_key(body.entry);
    out.overlay = std::move(*bound);

    // the garment: the torso's first 10,000 vertices pushed out along their normals, 5 mm to
    // 15 cm, with the torso's triangles among them and its skin
    const testkit::MeshPart& torso = humanoid.parts.front();
    if (torso.positions.size() < kGarmentVertices) throw std::runtime_error("the bench torso is too small");
    morph::Submesh top{"garment", {}, {}};
    red4::InfluenceLists influences;
    for (size_t v = 0; v < kGarmentVertices; ++v) {
      const float reach = 0.005f + 0.145f * static_cast<float>(v % 97) / 96.0f;
      top.positions.push_back(torso.positions[v] + torso.normals[v] * reach);
      influences.push_vertex(torso.influences[v]);
    }
    for (size_t t = 0; t + 2 < torso.indices.size(); t += 3) {
      const uint32_t a = torso.indices[t], b = torso.indices[t + 1], c = torso.indices[t + 2];
      if (a < kGarmentVertices && b < kGarmentVertices && c < kGarmentVertices) top.indices.insert(top.indices.end(), {a, b, c});
    }
    out.garment.submeshes = {std::move(top)};
    out.garment.skin = app::wardrobe::GarmentSkin{joints, {std::move(influences)}};
    return out;
  }();
  return s;
}

// A bare App holding the scene, walking at full weight with every spring on; the garment is
// bound and the springs built by the warm-up frames.
std::unique_ptr<app::App> walking_app() {
  const Scene& s = scene();
  auto app = std::make_unique<app::App>();
  app->preview.renderer = std::make_shared<SharedPreviewRenderer>(PreviewRenderer{});
  app->shaping.loaded = s.body;
  app->preview.nipple_overlay = s.overlay;
  app::wardrobe::Garment listed;
  listed.name = "t1_bench_top";
  listed.file.depot_path = "base\\characters\\garment\\bench\\t1_bench_top.mesh";
  app->wardrobe.garments.push_back(std::move(listed));
  app->wardrobe.preview = s.garment;
  app->main_window.side_tab = app::SideTab::Physics;
  app::bodies::body_group_settings_mut(*app, app::bodies::body_group_of(kBodyPath)).physics =
      app::project::GroupPhysics{.enabled = true, .breasts = 1.0f, .glutes = 1.0f, .wardrobe = 1.0f, .cloth_in_mod = true};
  for (int i = 0; i < 60; ++i) update_walk(*app, kFrameSeconds);
  if (app->preview.motion.walk.weight != 1.0f || !app->preview.motion.garment || !app->preview.motion.jiggle.points ||
      app->preview.motion.jiggle.points->size() != 4 || !app->preview.motion.jiggle.garment_influences)
    throw std::runtime_error("the bench App does not walk with its springs and garment");
  return app;
}

void walking_frame(benchmark::State& state, int threads) {
  std::unique_ptr<app::App> app = walking_app();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  tbb::task_arena arena(threads);
  for (auto _ : state) {
    arena.execute([&] { update_walk(*app, kFrameSeconds); });
    benchmark::DoNotOptimize(app->preview.renderer->renderer.queued_body);
  }
  state.counters["body_vertices"] = static_cast<double>(scene().body_vertices);
  state.counters["garment_vertices"] = static_cast<double>(kGarmentVertices);
  state.counters["threads"] = threads;
}

void BM_WalkingFrameAllCores(benchmark::State& state) {
  walking_frame(state, static_cast<int>(tbb::info::default_concurrency()));
}
BENCHMARK(BM_WalkingFrameAllCores)->Unit(benchmark::kMillisecond);

void BM_WalkingFrameOneCore(benchmark::State& state) { walking_frame(state, 1); }
BENCHMARK(BM_WalkingFrameOneCore)->Unit(benchmark::kMillisecond);

// The frame's parts on all cores, as update_walk runs them.
void BM_PartsPoseSkinGround(benchmark::State& state) {
  std::unique_ptr<app::App> app = walking_app();
  const app::bodies::LoadedBody& body = *app->shaping.loaded;
  const app::bodies::SharedPositions shaped = *app::bodies::shaped_positions(*app);
  for (auto _ : state) {
    app->preview.motion.walk.phase += 0.05f;
    const BoneMatrices bones = pose_rig_bones(*body.rig, sample_walk_pose(app->preview.motion.walk, leg_length(*body.rig)));
    JointMatrices joints = rig_joint_matrices(*body.rig, bones);
    red4::MorphedPositions posed = skin_submeshes(*shaped, *body.skins, joints);
    ground_posed(*shaped, body.first_lod, posed, joints);
    benchmark::DoNotOptimize(posed.data());
  }
}
BENCHMARK(BM_PartsPoseSkinGround)->Unit(benchmark::kMillisecond);

void BM_PartsSprings(benchmark::State& state) {
  std::unique_ptr<app::App> app = walking_app();
  const app::bodies::LoadedBody& body = *app->shaping.loaded;
  red4::MorphedPositions posed = **app::bodies::shaped_positions(*app);
  const JiggleAmounts amounts = jiggle_amounts(app::bodies::loaded_group_physics(*app));
  for (auto _ : state) {
    app->preview.motion.walk.phase += 0.05f;
    const BoneMatrices bones = pose_rig_bones(*body.rig, sample_walk_pose(app->preview.motion.walk, leg_length(*body.rig)));
    step_preview_jiggle(*app->preview.motion.jiggle.points, bones, kFrameSeconds, amounts, posed);
    benchmark::DoNotOptimize(posed.data());
  }
}
BENCHMARK(BM_PartsSprings)->Unit(benchmark::kMillisecond);

void BM_PartsPreviewRefresh(benchmark::State& state) {
  std::unique_ptr<app::App> app = walking_app();
  for (auto _ : state) {
    app::preview::refresh_preview_mesh(*app);
    benchmark::DoNotOptimize(app->preview.renderer->renderer.queued_body);
  }
}
BENCHMARK(BM_PartsPreviewRefresh)->Unit(benchmark::kMillisecond);

void BM_PartsGarment(benchmark::State& state) {
  std::unique_ptr<app::App> app = walking_app();
  const app::bodies::LoadedBody& body = *app->shaping.loaded;
  const std::vector<std::vector<glm::vec3>> rest{app->wardrobe.preview->submeshes[0].positions};
  for (auto _ : state) {
    app->preview.motion.walk.phase += 0.05f;
    const BoneMatrices bones = pose_rig_bones(*body.rig, sample_walk_pose(app->preview.motion.walk, leg_length(*body.rig)));
    const JointMatrices joints = rig_joint_matrices(*body.rig, bones);
    red4::MorphedPositions posed = skin_submeshes(rest, app->preview.motion.garment->skins, joints);
    apply_jiggle_to_garments(*app->preview.motion.jiggle.points, *app->preview.motion.jiggle.garment_influences, posed);
    posed = deform_with_jiggle(*app->preview.motion.jiggle.garment_sway, posed, kFrameSeconds, 1.0f);
    PreviewBuffers buffers = preview_meshes_from_submeshes(app->wardrobe.preview->submeshes, posed);
    benchmark::DoNotOptimize(buffers.vertices.data());
  }
}
BENCHMARK(BM_PartsGarment)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
