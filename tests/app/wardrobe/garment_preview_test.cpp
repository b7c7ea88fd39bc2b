// The previewed garment: choosing it by name or depot path, a failed load keeping the old
// preview, the frame's step (refit after the pointer's release, scan-in only for another
// garment and not with reduce motion, a stopped preview emptying the slot) and the refit
// target's nipple bumps.
#include "app/wardrobe/garment_preview.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/app.h"
#include "app/frame.h"
#include "app/wardrobe/garment_refit.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/body_fixture.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/headless_app.h"
#include "tests/gui/headless.h"

namespace tvl::app::wardrobe::garment_preview_test {

namespace fs = std::filesystem;

constexpr std::string_view kShirtPath = "base\\characters\\garment\\test\\t1_001_pwa_shirt.mesh";
constexpr std::string_view kOtherPath = "base\\characters\\garment\\test\\t1_002_pwa_vest.mesh";

// The fixture shirt as a glTF binary, `inset` metres pulled into the body so that a refit pushes
// it out.
std::vector<uint8_t> shirt_glb(float inset) {
  const morph::Submesh shirt = testkit::make_garment_fixture(testkit::FixtureDetail::small, -inset);
  testkit::GlbBuildPrimitive primitive;
  for (const glm::vec3& p : shirt.positions) primitive.positions.push_back(red4::gltf_from_game(p));
  primitive.indices = shirt.indices;
  testkit::GlbBuildScene scene;
  scene.meshes.push_back({"shirt_LOD_1", {primitive}});
  return testkit::build_glb(scene);
}

// A bare App with the fixture body loaded (no slider set: shaped = base), two listed garments,
// a renderer that only queues and a host whose pointer a test can hold.
class GarmentPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.ctx = ctx_;
    app_.renderer = std::make_shared<preview::SharedPreviewRenderer>(preview::PreviewRenderer{});
    bodies::LoadedBody body;
    body.entry = {"Fixture body", "base\\characters\\fixture\\body.mesh", std::nullopt};
    body.parts = testkit::make_body_fixture(testkit::FixtureDetail::small);
    body.first_lod.assign(body.parts.size(), true);
    app_.loaded = std::move(body);
    add_garment(kShirtPath, shirt_glb(0.004f));
    add_garment(kOtherPath, shirt_glb(0.0f));
  }
  void add_garment(std::string_view depot_path, const std::vector<uint8_t>& glb) {
    const fs::path path = scratch_.write(fmt::format("{}.glb", app_.wardrobe.garments.size()),
                                         std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
    Garment garment;
    garment.name = mesh_file_stem(depot_path);
    garment.file = {std::string(depot_path), fs::path(path).replace_extension("mesh"), path};
    app_.wardrobe.garments.push_back(std::move(garment));
  }
  // Clears what the renderer was handed.
  preview::PreviewRenderer& fresh_renderer() {
    app_.renderer->renderer = preview::PreviewRenderer{};
    return app_.renderer->renderer;
  }
  preview::PreviewRenderer& renderer() { return app_.renderer->renderer; }
  bool scanning() { return renderer().transition.phase == preview::GarmentTransition::Phase::ScanIn; }

  testkit::ConfigScratchDir scratch_;
  std::shared_ptr<testkit::FakeHostCtx> ctx_ = std::make_shared<testkit::FakeHostCtx>();
  App app_;
};

TEST_F(GarmentPreview, ChoosesByNameOrDepotPathInAnyAsciiCase) {
  const struct {
    std::optional<std::string_view> text;
    std::optional<size_t> previewed;
    std::string_view error;
  } cases[] = {
      {"T1_002_PWA_VEST", 1, ""},
      {"BASE\\Characters\\GARMENT\\test\\t1_001_pwa_shirt.MESH", 0, ""},
      {"t1_003_pwa_nothing", 0, "no garment `t1_003_pwa_nothing`; see list_garments"},  // the old preview stays
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto set = set_garment_preview(app_.wardrobe, c.text);
    EXPECT_EQ(set.has_value(), c.error.empty()) << c.text.value_or("(none)");
    if (!set) {
      EXPECT_EQ(set.error(), c.error);
    }
    ASSERT_EQ(app_.wardrobe.preview.has_value(), c.previewed.has_value());
    if (c.previewed) {
      EXPECT_EQ(app_.wardrobe.preview->index, *c.previewed);
    }
  }
}

TEST_F(GarmentPreview, AMissingGltfKeepsTheOldPreviewUntilTheNextSuccess) {
  preview_garment_at(app_.wardrobe, 0);
  ASSERT_TRUE(app_.wardrobe.preview.has_value());
  EXPECT_FALSE(app_.wardrobe.preview->refit_positions.has_value());
  EXPECT_EQ(app_.wardrobe.preview->pushed_vertices, 0u);

  fs::remove(app_.wardrobe.garments[1].file.glb);
  const auto failed = set_garment_preview(app_.wardrobe, "t1_002_pwa_vest");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Could not load t1_002_pwa_vest: ")) << failed.error();
  EXPECT_EQ(app_.wardrobe.preview_error, failed.error());
  ASSERT_TRUE(app_.wardrobe.preview.has_value());
  EXPECT_EQ(app_.wardrobe.preview->index, 0u);

  ASSERT_TRUE(set_garment_preview(app_.wardrobe, "t1_001_pwa_shirt").has_value());
  EXPECT_FALSE(app_.wardrobe.preview_error.has_value());
}

TEST_F(GarmentPreview, StepRefitsAndScansInOnlyForAnotherGarment) {
  preview_garment_at(app_.wardrobe, 0);
  app_.garment_refit_pending = true;
  update_garment_preview(app_);
  EXPECT_FALSE(app_.garment_refit_pending);
  ASSERT_TRUE(app_.wardrobe.preview->refit_positions.has_value());
  EXPECT_GT(app_.wardrobe.preview->pushed_vertices, 0u);  // pulled in, pushed back out
  EXPECT_GT(app_.wardrobe.preview->max_push, 0.001f);
  EXPECT_EQ(app_.shown_garment_key, "t1_001_pwa_shirt\n" + std::string(kShirtPath));
  EXPECT_TRUE(scanning());

  // the same garment again: refit, no scan-in
  fresh_renderer();
  app_.garment_refit_pending = true;
  update_garment_preview(app_);
  EXPECT_FALSE(scanning());
  ASSERT_TRUE(renderer().queued_garment.has_value());
  EXPECT_TRUE(std::holds_alternative<preview::PreviewBuffers>(*renderer().queued_garment));

  // another one scans in, unless reduce motion is on
  for (bool reduce_motion : {false, true}) {
    fresh_renderer();
    app_.settings.reduce_motion = reduce_motion;
    preview_garment_at(app_.wardrobe, reduce_motion ? 0 : 1);
    app_.garment_refit_pending = true;
    update_garment_preview(app_);
    EXPECT_EQ(scanning(), !reduce_motion);
    EXPECT_TRUE(app_.wardrobe.preview->refit_positions.has_value());
  }

  // a stopped preview empties the slot on the next step (the shown garment scans out first)
  app_.settings.reduce_motion = false;
  ASSERT_TRUE(set_garment_preview(app_.wardrobe, std::nullopt).has_value());
  app_.garment_refit_pending = true;
  update_garment_preview(app_);
  EXPECT_FALSE(app_.shown_garment_key.has_value());
  EXPECT_EQ(renderer().transition.phase, preview::GarmentTransition::Phase::Waiting);
  EXPECT_TRUE(std::holds_alternative<preview::Removal>(renderer().transition.waiting));
  // with reduce motion the removal is queued at once
  app_.settings.reduce_motion = true;
  preview_garment_at(app_.wardrobe, 1);
  app_.garment_refit_pending = true;
  update_garment_preview(app_);
  fresh_renderer();
  ASSERT_TRUE(set_garment_preview(app_.wardrobe, std::nullopt).has_value());
  app_.garment_refit_pending = true;
  update_garment_preview(app_);
  ASSERT_TRUE(renderer().queued_garment.has_value());
  EXPECT_TRUE(std::holds_alternative<preview::Removal>(*renderer().queued_garment));
}

TEST_F(GarmentPreview, AHeldPressDefersTheRefitAndTheReleaseRefitsOnce) {
  preview_garment_at(app_.wardrobe, 0);
  app_.garment_refit_pending = true;
  ctx_->hold_button(gui::kRootViewport, true);
  for (int frame = 0; frame < 5; ++frame) {
    update_garment_preview(app_);
    EXPECT_TRUE(app_.garment_refit_pending);
    EXPECT_FALSE(app_.wardrobe.preview->refit_positions.has_value());
    EXPECT_FALSE(renderer().queued_garment.has_value());
  }
  ctx_->hold_button(gui::kRootViewport, false);
  update_garment_preview(app_);
  EXPECT_FALSE(app_.garment_refit_pending);
  EXPECT_TRUE(app_.wardrobe.preview->refit_positions.has_value());
  EXPECT_TRUE(renderer().queued_garment.has_value());
  // nothing pending: later frames do nothing
  fresh_renderer();
  app_.wardrobe.preview->refit_positions.reset();
  update_garment_preview(app_);
  EXPECT_FALSE(app_.wardrobe.preview->refit_positions.has_value());
  EXPECT_FALSE(renderer().queued_garment.has_value());
}

TEST_F(GarmentPreview, WithoutABodyThePreviewStaysUnrefitAndIsStillShown) {
  app_.loaded.reset();
  EXPECT_FALSE(refit_body_snapshot(app_).has_value());
  preview_garment_at(app_.wardrobe, 0);
  app_.garment_refit_pending = true;
  update_garment_preview(app_);
  EXPECT_FALSE(app_.wardrobe.preview->refit_positions.has_value());
  ASSERT_TRUE(renderer().queued_garment.has_value() || scanning());
}

// The frame runs the step: after the job messages and the agents' calls, before the panels.
TEST(GarmentPreviewFrame, TheFrameRefitsAfterTheReleaseOnly) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless(testkit::no_game_options(ctx));
  gui::testing::HeadlessWindow window({1400.0f, 900.0f});
  App& app = headless.app();
  app.loaded.emplace();
  app.loaded->entry = {"Fixture body", "base\\characters\\fixture\\body.mesh", std::nullopt};
  app.loaded->parts = testkit::make_body_fixture(testkit::FixtureDetail::small);
  app.loaded->first_lod.assign(app.loaded->parts.size(), true);
  const std::vector<uint8_t> glb = shirt_glb(0.004f);
  const fs::path path = headless.scratch() / "shirt.glb";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(glb.data()), glb.size());
  Garment shirt;
  shirt.name = "t1_001_pwa_shirt";
  shirt.file = {std::string(kShirtPath), fs::path(path).replace_extension("mesh"), path};
  app.wardrobe.garments.push_back(shirt);
  preview_garment_at(app.wardrobe, 0);
  app.garment_refit_pending = true;

  auto frame = [&] { window.frame([&] { update_frame(app); }); };
  ctx->hold_button(gui::kRootViewport, true);
  frame();
  frame();
  EXPECT_TRUE(app.garment_refit_pending);
  EXPECT_FALSE(app.shown_garment_key.has_value());
  ctx->hold_button(gui::kRootViewport, false);
  frame();
  EXPECT_FALSE(app.garment_refit_pending);
  EXPECT_TRUE(app.wardrobe.preview->refit_positions.has_value());
  EXPECT_EQ(app.shown_garment_key, "t1_001_pwa_shirt\n" + std::string(kShirtPath));
}

}  // namespace tvl::app::wardrobe::garment_preview_test
