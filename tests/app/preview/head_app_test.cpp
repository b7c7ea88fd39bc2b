// The reference head in the App: applying a body looks for its neck on its own first-LOD parts
// (joined arms left out) and starts the loader only with a game and a CLI; female V's head
// arrives through the job channel, joins her rig and widens the view; stale, empty and failed
// results change nothing but what they must.
#include "app/preview/head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numbers>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/app.h"
#include "app/bodies/body_apply.h"
#include "app/shell/job_pump.h"
#include "app/base/jobs.h"
#include "app/preview/body_follow.h"
#include "red4/game/depot_path.h"
#include "red4/shared_types.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::preview::head_app_test {

constexpr std::string_view kWomanPath = "base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh";

// An open tube around (cx, 0) from z0 to z1: its two ends are loops of `columns`.
morph::Submesh open_tube(float cx, float z0, float z1, float radius, uint32_t columns) {
  morph::Submesh m{"tube", {}, {}};
  for (float z : {z0, z1}) {
    for (uint32_t j = 0; j < columns; ++j) {
      const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(j) / static_cast<float>(columns);
      m.positions.push_back({cx + radius * std::cos(a), radius * std::sin(a), z});
    }
  }
  for (uint32_t j = 0; j < columns; ++j) {
    const uint32_t a = j, b = (j + 1) % columns;
    m.indices.insert(m.indices.end(), {a, b, b + columns, a, b + columns, a + columns});
  }
  return m;
}

morph::Submesh closed_tetra() {
  return {"tetra", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}};
}

bodies::LoadedBody body_of(std::string label, std::string_view path, std::vector<morph::Submesh> parts,
                           std::vector<bool> first_lod) {
  bodies::LoadedBody body;
  body.entry = {std::move(label), std::string(path), std::nullopt};
  body.uvs.resize(parts.size());
  body.parts = std::move(parts);
  body.first_lod = std::move(first_lod);
  return body;
}

// An App without a game or a CLI, its settings file in a scratch folder.
struct NoGameApp {
  testkit::TempFolder scratch;
  testkit::EnvOverride settings_env{"TVL_SETTINGS", (scratch.path() / "settings.toml").c_str()};
  App app;
};

size_t neck_lines(const testkit::LogCapture& log, std::string_view label) {
  return log.count(fmt::format("no neck opening found on {}: no head shown", label));
}

TEST(HeadOnApply, LooksForTheNeckOnTheBodysOwnFirstLodParts) {
  NoGameApp fixture;
  App& app = fixture.app;
  testkit::LogCapture log("info");

  // a neck, but no game and no CLI: nothing starts and nothing is said
  bodies::apply_loaded_body(app, body_of("Necked", kWomanPath, {open_tube(0.0f, 1.3f, 1.45f, 0.05f, 12)}, {true}));
  follow_loaded_body(app);  // the frame's preview step
  EXPECT_EQ(running_background_loaders(), 0u);
  EXPECT_EQ(neck_lines(log, "Necked"), 0u);
  EXPECT_FALSE(app.preview.head);

  // the neck only in a part that is not shown: no neck
  bodies::apply_loaded_body(app, body_of("Hidden neck", kWomanPath, {closed_tetra(), open_tube(0.0f, 1.3f, 1.45f, 0.05f, 12)},
                                         {true, false}));
  follow_loaded_body(app);  // the frame's preview step
  EXPECT_EQ(neck_lines(log, "Hidden neck"), 1u);
  const std::vector<testkit::LogLine> lines = log.lines();
  const auto line = std::find_if(lines.begin(), lines.end(), [](const testkit::LogLine& l) {
    return l.message == "no neck opening found on Hidden neck: no head shown";
  });
  ASSERT_NE(line, lines.end());
  EXPECT_EQ(line->level, log::Level::Info);
  EXPECT_EQ(line->target, kAppLogTarget);

  // the only neck-like loop in the joined arms: no neck
  bodies::LoadedBody armed =
      body_of("Armed", kWomanPath, {closed_tetra(), open_tube(0.0f, 1.3f, 1.45f, 0.05f, 12)}, {true, true});
  auto arms = std::make_shared<red4::ShapedArms>();
  arms->join.first_arm_submesh = 1;
  armed.walk_arms = arms;
  bodies::apply_loaded_body(app, std::move(armed));
  follow_loaded_body(app);  // the frame's preview step
  EXPECT_EQ(neck_lines(log, "Armed"), 1u);

  // a body that carries its own head, or names none, is not even measured
  bodies::apply_loaded_body(app, body_of("Own head", "base\\t0_000_mm_base__full_head.mesh", {closed_tetra()}, {true}));
  follow_loaded_body(app);  // the frame's preview step
  bodies::apply_loaded_body(app, body_of("Nobody", "base\\thing.mesh", {closed_tetra()}, {true}));
  follow_loaded_body(app);  // the frame's preview step
  EXPECT_EQ(neck_lines(log, "Own head"), 0u);
  EXPECT_EQ(neck_lines(log, "Nobody"), 0u);
}

TEST(HeadOnApply, ApplyingABodyDropsTheEarlierHead) {
  NoGameApp fixture;
  App& app = fixture.app;
  app.preview.renderer = std::make_shared<SharedPreviewRenderer>(PreviewRenderer{});
  app.preview.head = ReferenceHead{};
  bodies::apply_loaded_body(app, body_of("Necked", kWomanPath, {open_tube(0.0f, 1.3f, 1.45f, 0.05f, 12)}, {true}));
  follow_loaded_body(app);  // the frame's preview step
  EXPECT_FALSE(app.preview.head);
  ASSERT_TRUE(app.preview.renderer->renderer.queued_head);
  EXPECT_TRUE(std::holds_alternative<Removal>(*app.preview.renderer->renderer.queued_head));
}

TEST(HeadLoadedPump, StaleOrUnloadedResultsChangeAndLogNothing) {
  NoGameApp fixture;
  App& app = fixture.app;
  testkit::LogCapture log("trace");
  ReferenceHead head;
  head.submeshes = {open_tube(0.0f, 1.5f, 1.7f, 0.05f, 8)};
  head.bounds = {{-1, -1, 1}, {1, 1, 9}};

  // no body loaded
  ASSERT_TRUE(app.tasks.job_sender.send(job::HeadLoaded{std::string(kWomanPath), std::optional<ReferenceHead>(head)}));
  pump_job_messages(app);
  EXPECT_FALSE(app.preview.head);

  bodies::apply_loaded_body(app, body_of("Woman", kWomanPath, {closed_tetra()}, {true}));
  follow_loaded_body(app);  // the frame's preview step
  const OrbitCamera camera = app.preview.view.camera;
  const size_t lines = log.lines().size();
  // another body's key, a key differing in case only, and an error for another body
  for (std::string key : {std::string("base\\other.mesh"), std::string("BASE\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh")})
    ASSERT_TRUE(app.tasks.job_sender.send(job::HeadLoaded{key, std::optional<ReferenceHead>(head)}));
  ASSERT_TRUE(app.tasks.job_sender.send(job::HeadLoaded{"base\\other.mesh", std::unexpected(std::string("boom"))}));
  pump_job_messages(app);
  EXPECT_FALSE(app.preview.head);
  EXPECT_EQ(app.preview.view.camera.bounds_max, camera.bounds_max);
  EXPECT_EQ(log.lines().size(), lines);
}

TEST(HeadLoadedPump, AHeadIsStoredUploadedAndFramedNothingKeepsItAnErrorIsLogged) {
  NoGameApp fixture;
  App& app = fixture.app;
  app.preview.renderer = std::make_shared<SharedPreviewRenderer>(PreviewRenderer{});
  bodies::apply_loaded_body(app, body_of("Woman", kWomanPath, {closed_tetra()}, {true}));
  follow_loaded_body(app);  // the frame's preview step
  app.preview.renderer->renderer.queued_head.reset();
  testkit::LogCapture log("trace");

  ReferenceHead head;
  head.submeshes = {open_tube(0.0f, 1.5f, 1.7f, 0.05f, 8)};
  head.influences = {std::nullopt};
  head.bounds = {{-0.05f, -0.05f, 1.5f}, {0.05f, 0.05f, 1.7f}};
  ASSERT_TRUE(app.tasks.job_sender.send(job::HeadLoaded{std::string(kWomanPath), std::optional<ReferenceHead>(head)}));
  pump_job_messages(app);
  ASSERT_TRUE(app.preview.head);
  EXPECT_EQ(app.preview.head->submeshes, head.submeshes);
  EXPECT_FALSE(app.preview.head->skins) << "a body without a rig binds nothing";
  EXPECT_FLOAT_EQ(app.preview.view.camera.bounds_max.z, 2.0f) << "the tetrahedron still reaches higher";
  EXPECT_FLOAT_EQ(app.preview.view.camera.bounds_min.x, -0.05f) << "the head widens the view";
  ASSERT_TRUE(app.preview.renderer->renderer.queued_head);
  const auto* buffers = std::get_if<PreviewBuffers>(&*app.preview.renderer->renderer.queued_head);
  ASSERT_NE(buffers, nullptr);
  EXPECT_EQ(buffers->vertices.size(), 16u);
  EXPECT_EQ(buffers->indices, head.submeshes[0].indices);
  EXPECT_EQ(buffers->vertices[3].pos, head.submeshes[0].positions[3]);

  // nothing: the earlier head stays; an error: one warn line and the head stays
  app.preview.renderer->renderer.queued_head.reset();
  ASSERT_TRUE(app.tasks.job_sender.send(job::HeadLoaded{std::string(kWomanPath), std::optional<ReferenceHead>()}));
  ASSERT_TRUE(app.tasks.job_sender.send(
      job::HeadLoaded{std::string(kWomanPath), std::unexpected(std::string("could not export: the CLI failed"))}));
  pump_job_messages(app);
  ASSERT_TRUE(app.preview.head);
  EXPECT_EQ(app.preview.head->submeshes, head.submeshes);
  EXPECT_FALSE(app.preview.renderer->renderer.queued_head);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, log::Level::Warn);
  EXPECT_EQ(log.lines()[0].target, kAppLogTarget);
  EXPECT_EQ(log.lines()[0].message, "head stand-in: could not export: the CLI failed");
  EXPECT_FALSE(app.tasks.busy) << "the head never holds the busy state";
}

TEST(HeadLoadedPump, UploadNeedsAHeadAndARenderer) {
  NoGameApp fixture;
  App& app = fixture.app;
  upload_head_stand_in(app);  // neither: nothing happens
  app.preview.renderer = std::make_shared<SharedPreviewRenderer>(PreviewRenderer{});
  upload_head_stand_in(app);
  EXPECT_FALSE(app.preview.renderer->renderer.queued_head);
  app.preview.head = ReferenceHead{};
  app.preview.head->submeshes = {closed_tetra()};
  upload_head_stand_in(app);
  ASSERT_TRUE(app.preview.renderer->renderer.queued_head);
  ASSERT_TRUE(std::holds_alternative<PreviewBuffers>(*app.preview.renderer->renderer.queued_head));
  EXPECT_EQ(std::get<PreviewBuffers>(*app.preview.renderer->renderer.queued_head).vertices.size(), 4u);
}

TEST(HeadInApp, FemaleVGetsHerHeadBoundToHerRig) {
  testkit::LogCapture log("debug");
  testkit::HeadlessApp headless({.warm_cache = true});  // the start body is read from the cache
  App& app = headless.app();
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
  ASSERT_EQ(red4::normalize_depot_path(app.shaping.loaded->entry.depot_path), red4::GAME_BODIES[0].depot_path);
  ASSERT_TRUE(headless.wait_for_loaders());
  ASSERT_TRUE(app.preview.head) << fmt::format("{}", fmt::join(log.messages(), "\n"));

  // her neck measured, the head fitted onto it
  const std::vector<std::string> fits = log.messages(kHeadLogTarget);
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_TRUE(fits[0].starts_with("head stand-in: neck at (")) << fits[0];
  const ReferenceHead& head = *app.preview.head;
  ASSERT_EQ(head.submeshes.size(), 2u) << "the first level of detail: face and scalp";
  ASSERT_EQ(head.influences.size(), 2u);
  EXPECT_GT(head.bounds.min.z, 1.3f);
  EXPECT_LT(head.bounds.max.z, 2.0f);
  EXPECT_LT(head.bounds.max.z - head.bounds.min.z, 0.35f);
  EXPECT_NEAR(head.bounds.min.x + head.bounds.max.x, 0.0f, 0.01f);
  EXPECT_GE(app.preview.view.camera.bounds_max.z, head.bounds.max.z);

  // the skin joints bound by name into her rig; the jaw joins it
  ASSERT_TRUE(app.shaping.loaded->rig);
  ASSERT_TRUE(head.skins);
  ASSERT_EQ(head.skins->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*head.skins)[i].offsets.size(), head.submeshes[i].positions.size() + 1);
    EXPECT_FALSE((*head.skins)[i].influences.empty());
  }
  const std::vector<RigJoint>& joints = app.shaping.loaded->rig->joints;
  EXPECT_EQ(std::count_if(joints.begin(), joints.end(), [](const RigJoint& j) { return j.name == "Jaw"; }), 1);
  EXPECT_EQ(std::count_if(joints.begin(), joints.end(), [](const RigJoint& j) { return j.name == "Head"; }), 1);
  EXPECT_FALSE(app.tasks.busy);
}

}  // namespace tvl::app::preview::head_app_test
