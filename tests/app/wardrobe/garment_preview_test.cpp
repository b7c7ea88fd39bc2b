// The previewed garment: choosing it by name or depot path, a failed load keeping the old
// preview, the frame's step (refit after the pointer's release, scan-in only for another
// garment and not with reduce motion, a stopped preview emptying the slot) and the refit
// target's nipple bumps and the target kept until the body, its shape or its bumps change.
#include "app/wardrobe/garment_preview.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <utility>

#include "app/base/app.h"
#include "app/bodies/body_apply.h"
#include "app/bodies/slider_sets.h"
#include "app/shell/frame.h"
#include "app/preview/nipple_preview.h"
#include "app/wardrobe/garment_refit.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/body_fixture.h"
#include "testkit/lib/chest_body.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/headless_app.h"
#include "tests/gui/headless.h"

namespace tvl::app::wardrobe::garment_preview_test {

namespace fs = std::filesystem;

// The garment's name is the stem of this path, t1_001_pwa_shirt. The fixture lists this one first,
// so it has index 0 and the vest index 1.
constexpr std::string_view kShirtPath = "base\\characters\\garment\\test\\t1_001_pwa_shirt.mesh";
constexpr std::string_view kOtherPath = "base\\characters\\garment\\test\\t1_002_pwa_vest.mesh";

// A bare App with the fixture body loaded (no slider set: shaped = base), two listed garments,
// a renderer that only queues and a host whose pointer a test can hold.
class GarmentPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host context and renderer must be in place before any step runs: the step asks the
    // context about the pointer and hands its garment to the renderer.
    app_.main_window.ctx = ctx_;
    app_.preview.renderer = std::make_shared<preview::SharedPreviewRenderer>(preview::PreviewRenderer{});
    bodies::LoadedBody body;
    body.entry = {"Fixture body", "base\\characters\\fixture\\body.mesh", std::nullopt};
    body.parts = testkit::make_body_fixture(testkit::FixtureDetail::small);
    // One flag for each body part, so the length has to follow the number of parts.
    body.first_lod.assign(body.parts.size(), true);
    app_.shaping.loaded = std::move(body);
    // The first shirt is drawn 4 mm into the body, so a refit has vertices to push out; the second
    // is built with no inset. Lengths are in metres.
    add_garment(kShirtPath, testkit::inset_shirt_glb(0.004f));
    add_garment(kOtherPath, testkit::inset_shirt_glb(0.0f));
  }
  // Writes the glb into the scratch folder and lists a garment that points to it. The list's size
  // makes the file name, 0.glb then 1.glb, which is unique as long as nothing is taken off the
  // list.
  void add_garment(std::string_view depot_path, const std::vector<uint8_t>& glb) {
    // The length is passed along because glb data holds zero bytes, at which a plain C string
    // would end.
    const fs::path path = scratch_.write(fmt::format("{}.glb", app_.wardrobe.garments.size()),
                                         std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
    Garment garment;
    garment.name = mesh_file_stem(depot_path);
    // The mesh path only swaps the extension; no such file is written, since the preview loads the
    // glb.
    garment.file = {std::string(depot_path), fs::path(path).replace_extension("mesh"), path};
    app_.wardrobe.garments.push_back(std::move(garment));
  }
  // Clears what the renderer was handed.
  preview::PreviewRenderer& fresh_renderer() {
    // Replaces the renderer inside its shared holder, so the app's pointer stays valid while queue
    // and transition start afresh. The returned reference is to that same object.
    app_.preview.renderer->renderer = preview::PreviewRenderer{};
    return app_.preview.renderer->renderer;
  }
  preview::PreviewRenderer& renderer() { return app_.preview.renderer->renderer; }
  bool scanning() { return renderer().transition.phase == preview::GarmentTransition::Phase::ScanIn; }

  // First of the members, so it is destroyed last and the files outlive the app that refers to
  // them.
  testkit::TempFolder scratch_;
  std::shared_ptr<testkit::FakeHostCtx> ctx_ = std::make_shared<testkit::FakeHostCtx>();
  App app_;
};

TEST_F(GarmentPreview, ChoosesByNameOrDepotPathInAnyAsciiCase) {
  // The rows run in order on one app: the third asks for an unknown garment and expects index 0
  // because the second row chose it. Names match on the whole stem or the whole depot path,
  // without regard to ASCII case.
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
    // The error may be read only when there is no value, hence the check in front of it.
    if (!set) {
      EXPECT_EQ(set.error(), c.error);
    }
    // Fatal on a mismatch, as the index below is read through the optional.
    ASSERT_EQ(app_.wardrobe.preview.has_value(), c.previewed.has_value());
    if (c.previewed) {
      EXPECT_EQ(app_.wardrobe.preview->index, *c.previewed);
    }
  }
}

TEST_F(GarmentPreview, AMissingGltfKeepsTheOldPreviewUntilTheNextSuccess) {
  // Loads the garment but doesn't fit it: the positions stay empty and the push count 0 until a
  // step refits.
  preview_garment_at(app_.wardrobe, 0);
  ASSERT_TRUE(app_.wardrobe.preview.has_value());
  EXPECT_FALSE(app_.wardrobe.preview->refit_positions.has_value());
  EXPECT_EQ(app_.wardrobe.preview->pushed_vertices, 0u);

  // The garment stays on the list while its glb is gone, so the lookup succeeds and the loading
  // fails.
  fs::remove(app_.wardrobe.garments[1].file.glb);
  const auto failed = set_garment_preview(app_.wardrobe, "t1_002_pwa_vest");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Could not load t1_002_pwa_vest: ")) << failed.error();
  // The same text is returned to the caller and kept in the wardrobe state.
  EXPECT_EQ(app_.wardrobe.preview_error, failed.error());
  ASSERT_TRUE(app_.wardrobe.preview.has_value());
  // Still the first garment: the new one replaces it only after it has loaded in full.
  EXPECT_EQ(app_.wardrobe.preview->index, 0u);

  ASSERT_TRUE(set_garment_preview(app_.wardrobe, "t1_001_pwa_shirt").has_value());
  // A success clears the stored error, so an old failure isn't shown beside a working preview.
  EXPECT_FALSE(app_.wardrobe.preview_error.has_value());
}

// The step remembers which garment it showed last. Comparing that key with the current one decides
// between a scan-in and a plain swap of the buffers.
TEST_F(GarmentPreview, StepRefitsAndScansInOnlyForAnotherGarment) {
  preview_garment_at(app_.wardrobe, 0);
  // Choosing a garment through this call doesn't ask for a refit by itself, so the tests mark it
  // as due each time.
  tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
  update_garment_preview(app_);
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app_));
  ASSERT_TRUE(app_.wardrobe.preview->refit_positions.has_value());
  EXPECT_GT(app_.wardrobe.preview->pushed_vertices, 0u);  // pulled in, pushed back out
  // At least 1 mm of push must come out for a shirt that starts 4 mm deep; the bound is loose so
  // as not to depend on the exact gap.
  EXPECT_GT(app_.wardrobe.preview->max_push, 0.001f);
  // Name and depot path with a newline between them, so two garments of one name but different
  // paths still count as different.
  EXPECT_EQ(app_.garment_preview.shown_garment_key, "t1_001_pwa_shirt\n" + std::string(kShirtPath));
  EXPECT_TRUE(scanning());

  // the same garment picked again: refit, no scan-in
  fresh_renderer();
  // Loading again drops the fitted positions although the garment is the same, so it needs another
  // refit. The renderer was emptied just before, so a scan-in seen later could not be left over.
  preview_garment_at(app_.wardrobe, 0);
  ASSERT_FALSE(app_.wardrobe.preview->refit_positions.has_value());
  tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
  update_garment_preview(app_);
  EXPECT_TRUE(app_.wardrobe.preview->refit_positions.has_value());
  EXPECT_FALSE(scanning());
  ASSERT_TRUE(renderer().queued_garment.has_value());
  // The same garment goes straight into the queue as buffers, with no transition around it.
  EXPECT_TRUE(std::holds_alternative<preview::PreviewBuffers>(*renderer().queued_garment));

  // another one scans in, unless reduce motion is on
  for (bool reduce_motion : {false, true}) {
    // Each pass picks a garment other than the one shown, the vest first and then the shirt. The
    // missing scan-in of the second pass is therefore due to the setting alone.
    fresh_renderer();
    app_.settings.reduce_motion = reduce_motion;
    preview_garment_at(app_.wardrobe, reduce_motion ? 0 : 1);
    tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
    update_garment_preview(app_);
    EXPECT_EQ(scanning(), !reduce_motion);
    EXPECT_TRUE(app_.wardrobe.preview->refit_positions.has_value());
  }

  // a stopped preview empties the slot on the next step (the shown garment scans out first)
  app_.settings.reduce_motion = false;
  // Passing no text stops the preview. It succeeds, as there is no garment to look up or load.
  ASSERT_TRUE(set_garment_preview(app_.wardrobe, std::nullopt).has_value());
  tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
  update_garment_preview(app_);
  // Forgotten at once, so choosing the same garment later counts as another one and scans in
  // again.
  EXPECT_FALSE(app_.garment_preview.shown_garment_key.has_value());
  // The removal waits inside the transition until the old garment has scanned out, and is not in
  // the queue yet.
  EXPECT_EQ(renderer().transition.phase, preview::GarmentTransition::Phase::Waiting);
  EXPECT_TRUE(std::holds_alternative<preview::Removal>(renderer().transition.waiting));
  // with reduce motion the removal is queued at once
  app_.settings.reduce_motion = true;
  preview_garment_at(app_.wardrobe, 1);
  tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
  update_garment_preview(app_);
  // Emptied after the garment was shown, so whatever is queued next comes from the stop.
  fresh_renderer();
  ASSERT_TRUE(set_garment_preview(app_.wardrobe, std::nullopt).has_value());
  tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
  update_garment_preview(app_);
  ASSERT_TRUE(renderer().queued_garment.has_value());
  EXPECT_TRUE(std::holds_alternative<preview::Removal>(*renderer().queued_garment));
}

// Fitting on each frame of a drag would repeat the work for values that are about to change, so
// the step waits until the button is up.
TEST_F(GarmentPreview, AHeldPressDefersTheRefitAndTheReleaseRefitsOnce) {
  preview_garment_at(app_.wardrobe, 0);
  tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
  ctx_->hold_button(gui::kRootViewport, true);
  // The request must outlast any number of held frames: it stays due and neither the fit nor the
  // renderer is touched.
  for (int frame = 0; frame < 5; ++frame) {
    update_garment_preview(app_);
    EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app_));
    EXPECT_FALSE(app_.wardrobe.preview->refit_positions.has_value());
    EXPECT_FALSE(renderer().queued_garment.has_value());
  }
  ctx_->hold_button(gui::kRootViewport, false);
  // One frame after the release is enough, and it uses up the request.
  update_garment_preview(app_);
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app_));
  EXPECT_TRUE(app_.wardrobe.preview->refit_positions.has_value());
  EXPECT_TRUE(renderer().queued_garment.has_value());
  // nothing pending: later frames do nothing
  fresh_renderer();
  // Emptied by hand as a marker: a second refit would fill the positions again.
  app_.wardrobe.preview->refit_positions.reset();
  update_garment_preview(app_);
  EXPECT_FALSE(app_.wardrobe.preview->refit_positions.has_value());
  EXPECT_FALSE(renderer().queued_garment.has_value());
}

TEST_F(GarmentPreview, WithoutABodyThePreviewStaysUnrefitAndIsStillShown) {
  app_.shaping.loaded.reset();
  // The snapshot has no body to describe, so it is empty, and the step then leaves out the
  // fitting.
  EXPECT_FALSE(refit_body_snapshot(app_).has_value());
  preview_garment_at(app_.wardrobe, 0);
  tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
  update_garment_preview(app_);
  EXPECT_FALSE(app_.wardrobe.preview->refit_positions.has_value());
  // The garment reaches the renderer either queued directly or held by the scan-in; both mean that
  // it is shown, as it was loaded.
  ASSERT_TRUE(renderer().queued_garment.has_value() || scanning());
}

// [SECTION] The refit target's nipple bumps and its cache

constexpr std::string_view kChestPath = "base\\bumps\\chest.mesh";

// The set shaping the chest: "lift" raises it 0.1 m per unit, "push" is the protrusion effect.
std::string chest_set() {
  // Ties both sliders to the chest's depot path, which the body in the tests must share for the
  // set to fit.
  return testkit::lift_width_set("Push", kChestPath, "", "", testkit::kChestPushSlider);
}

// A bare App (settings in a scratch folder) with the chest body applied, its set selected and
// its own overlay.
class BodyTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    // The set is loaded before the body, because applying the body is what selects a set and
    // builds the morph, as the checks below confirm.
    scratch_.write(fs::path("configs") / "push.corvs", chest_set());
    bodies::load_slider_sets_from(app_, {scratch_.path() / "configs"});
    ASSERT_EQ(app_.shaping.slider_set_errors, std::vector<std::string>{});
    bodies::apply_loaded_body(app_, testkit::chest_body(kChestPath));
    ASSERT_TRUE(app_.shaping.selected_slider_set.has_value());
    ASSERT_TRUE(app_.shaping.morph.has_value());
    // Made from the loaded body, so it has to come after it, and given the body's own key, without
    // which no bumps are taken from it.
    app_.preview.nipple_overlay = testkit::chest_fan_overlay(*app_.shaping.loaded, std::string(kChestPath));
  }

  testkit::TempFolder scratch_;
  // Stands between the scratch folder and the app on purpose: it needs the folder's path, and must
  // be set before the app is built and restored only after the app is gone.
  testkit::EnvOverride settings_env_{"TVL_SETTINGS", (scratch_.path() / "settings.toml").c_str()};
  App app_;
};

TEST_F(BodyTarget, PreviewNippleBumpsStartAtOneHundredthOfAMillimetre) {
  // A list with one entry for each part; the chest body's first part is the one the overlay lies
  // on.
  const std::vector<std::vector<glm::vec3>> positions{app_.shaping.loaded->parts[0].positions};
  const struct {
    float protrusion;
    size_t bumps;
  } cases[] = {
      {0.0f, 0}, {0.006f, 0},  // 0.0015 x 0.006 = 9e-6 m
      {0.007f, 1},             // 1.05e-5 m: the one spot of the fan, all at positive x
      {1.0f, 1}, {-1.0f, 0},   // inward raises none
  };
  for (const auto& c : cases) {
    // Height is 1.5 mm times the protrusion, and a bump below 0.01 mm is dropped. So 0.006 gives
    // 0.009 mm and nothing, 0.007 gives 0.0105 mm and one bump.
    const std::vector<refit::NippleBump> bumps = preview_nipple_bumps(*app_.preview.nipple_overlay, positions, 0.0f, c.protrusion);
    ASSERT_EQ(bumps.size(), c.bumps) << c.protrusion;
    if (bumps.empty()) continue;
    EXPECT_NEAR(bumps[0].height, 0.0015f * c.protrusion, 1e-9f);
    EXPECT_NEAR(bumps[0].center.x, 0.06f, 1e-3f);
    EXPECT_NEAR(bumps[0].center.y, -0.002f, 1e-5f) << "placed 2 mm in front of the chest";
    // Only the axis is checked, not the direction, so either sign of the normal passes.
    EXPECT_NEAR(std::abs(bumps[0].normal.y), 1.0f, 1e-5f);
  }
  // placed on the positions given, not where it was bound
  std::vector<std::vector<glm::vec3>> raised = positions;
  // Moves the surface up by 5 cm without binding the overlay again. The centre has to go from a
  // height of 1.30 to 1.35.
  for (glm::vec3& p : raised[0]) p.z += 0.05f;
  const std::vector<refit::NippleBump> bumps = preview_nipple_bumps(*app_.preview.nipple_overlay, raised, 0.0f, 1.0f);
  ASSERT_EQ(bumps.size(), 1u);
  EXPECT_NEAR(bumps[0].center.z, 1.35f, 1e-3f);
}

// Bumps depend on three things together: a selected set, an overlay with the loaded body's key and
// enough protrusion. Each row spoils at most one of them.
TEST_F(BodyTarget, BumpsNeedASelectedSetAndTheLoadedBodysOverlay) {
  const struct {
    const char* name;
    float push;
    bool selected;
    std::optional<std::string> overlay_key;
    size_t bumps;
  } cases[] = {
      {"the body's own overlay, protrusion 0.007", 0.007f, true, std::string(kChestPath), 1},
      {"protrusion 0.006", 0.006f, true, std::string(kChestPath), 0},
      {"an overlay of another body key", 1.0f, true, std::string("base\\bumps\\other.mesh"), 0},
      {"no overlay", 1.0f, true, std::nullopt, 0},
      {"no slider set selected", 1.0f, false, std::string(kChestPath), 0},
  };
  // A copy taken once, so each row's overlay is built from the same geometry and differs only by
  // its key.
  const bodies::LoadedBody body = *app_.shaping.loaded;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bodies::set_slider_value(app_.shaping, "push", c.push);
    // Done after the slider is set, so the protrusion stays at 1 in that row and only the missing
    // selection explains the missing bumps.
    if (!c.selected) app_.shaping.selected_slider_set.reset();
    app_.preview.nipple_overlay.reset();
    if (c.overlay_key) app_.preview.nipple_overlay = testkit::chest_fan_overlay(body, *c.overlay_key);
    const std::optional<refit::RefitTarget> target = refit_body_snapshot(app_);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->nipple_bumps.size(), c.bumps);
    // Without bumps the target is still complete, with as many vertices as the body part.
    EXPECT_EQ(target->morphed.positions.size(), body.parts[0].positions.size());
    // Selects the only set again for the next row; the slider value is set anew there.
    app_.shaping.selected_slider_set = 0;
  }
}

TEST_F(BodyTarget, TheTargetIsKeptUntilWhatItIsBuiltFromChanges) {
  constexpr size_t kMiddle = 40;  // the chest grid's middle vertex (its rim is held by the open edge)
  bodies::set_slider_value(app_.shaping, "push", 1.0f);
  // The kept target is compared by pointer: the same address means that it was not built again.
  const std::shared_ptr<const refit::RefitTarget> first = body_refit_target(app_);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->nipple_bumps.size(), 1u);
  EXPECT_EQ(body_refit_target(app_), first) << "nothing changed";
  // Asking for a snapshot in between must not disturb the kept target.
  EXPECT_EQ(refit_body_snapshot(app_)->nipple_bumps.size(), 1u);
  EXPECT_EQ(body_refit_target(app_), first) << "a snapshot is a copy";

  // each change below builds it again, from the App as it is then
  std::shared_ptr<const refit::RefitTarget> last = first;
  // Asks for the target after a change and checks that it is new, that a second call returns it
  // again and that it equals one built with an empty cache. Uses only non-fatal checks, since a
  // fatal one returns nothing and this lambda has to return the target.
  const auto rebuilt = [&](const char* change) {
    SCOPED_TRACE(change);
    const std::shared_ptr<const refit::RefitTarget> target = body_refit_target(app_);
    EXPECT_NE(target, nullptr);
    EXPECT_NE(target, last);
    if (target) {
      EXPECT_EQ(body_refit_target(app_), target) << "and kept again";
      // a new shape of the same body keeps the base surface it had: the same as one built anew
      BodyTargetCache kept = std::exchange(app_.garment_preview.body_target_cache, {});
      // The cache was swapped for an empty one just before, so this call has nothing to reuse. The
      // old cache is then put back, so the next change is measured against the target the app
      // really kept.
      const std::shared_ptr<const refit::RefitTarget> anew = body_refit_target(app_);
      app_.garment_preview.body_target_cache = std::move(kept);
      EXPECT_TRUE(anew && same_bits(anew->base.positions, target->base.positions) &&
                  same_bits(anew->morphed.positions, target->morphed.positions) &&
                  same_bits(anew->morphed.normals, target->morphed.normals) &&
                  same_bits(anew->morphed.vertex_triangles, target->morphed.vertex_triangles) &&
                  same_bits(anew->morphed.tree.order, target->morphed.tree.order) &&
                  same_bits(anew->displacement, target->displacement) && same_bits(anew->nipple_bumps, target->nipple_bumps));
    }
    // Holding on to the previous target also keeps its memory in use, so a new one can't land on
    // the same address and pass for the old.
    last = target;
    return target;
  };

  bodies::set_slider_value(app_.shaping, "lift", 0.5f);
  auto target = rebuilt("a body slider");
  ASSERT_TRUE(target);
  // Half a unit of lift at 0.1 m per unit gives 0.05 m, measured against the base surface, which
  // the slider leaves alone.
  EXPECT_NEAR(target->morphed.positions[kMiddle].z - target->base.positions[kMiddle].z, 0.05f, 1e-5f);
  EXPECT_NEAR(target->nipple_bumps.at(0).center.z, 1.35f, 1e-3f) << "the bumps follow the shape";

  bodies::set_slider_value(app_.shaping, "push", 2.0f);
  target = rebuilt("the protrusion");
  ASSERT_TRUE(target);
  // Twice 1.5 mm. The protrusion alone is enough to need a new target, even with the lift
  // unchanged.
  EXPECT_NEAR(target->nipple_bumps.at(0).height, 0.003f, 1e-7f);

  const glm::vec3 unpainted = target->nipple_bumps.at(0).center;
  // Written straight into the overlay without a call that could announce it, so the cache has to
  // notice the new content by itself.
  app_.preview.nipple_overlay->painted = red4::PaintedCenters{{glm::vec2(0.305f, 0.6f), std::nullopt}};
  target = rebuilt("the overlay's painted centres");
  ASSERT_TRUE(target);
  // More than 3 mm sideways, far beyond rounding, so the painted centre was really used.
  EXPECT_GT(target->nipple_bumps.at(0).center.x - unpainted.x, 0.003f);

  app_.preview.nipple_overlay = testkit::chest_fan_overlay(*app_.shaping.loaded, "base\\bumps\\other.mesh");
  target = rebuilt("an overlay of another body");
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->nipple_bumps.empty());

  app_.preview.nipple_overlay = testkit::chest_fan_overlay(*app_.shaping.loaded, std::string(kChestPath));
  // Brings the bumps back, so the empty list in the next step is due to the missing selection and
  // not to the foreign overlay.
  rebuilt("the body's own overlay again");
  app_.shaping.selected_slider_set.reset();
  target = rebuilt("no set selected");
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->nipple_bumps.empty());

  // a new body, though equal, is a new shape generation
  bodies::apply_loaded_body(app_, testkit::chest_body(kChestPath));
  // The body has the same geometry as before, but applying it counts as a change. It also puts the
  // sliders back, so shape and base coincide again.
  target = rebuilt("the body applied again");
  ASSERT_TRUE(target);
  EXPECT_NEAR(target->morphed.positions[kMiddle].z, target->base.positions[kMiddle].z, 1e-6f) << "lift back at 0";

  app_.shaping.loaded.reset();
  EXPECT_EQ(body_refit_target(app_), nullptr);
  // Dropping the target along with its revision means that a body loaded later can't be matched
  // with what was kept for the old one.
  EXPECT_EQ(app_.garment_preview.body_target_cache.target, nullptr) << "nothing kept without a body";
  EXPECT_FALSE(app_.garment_preview.body_target_cache.revision.has_value());
}

// The step refits against the kept target: the fit changed on a release refits the garment
// without building the target again, and both agree with a target built from scratch.
TEST_F(BodyTarget, TheStepRefitsAgainstTheKeptTarget) {
  // Both sliders are off zero, so the comparison below covers a changed shape and a bump, not just
  // the plain base.
  bodies::set_slider_value(app_.shaping, "lift", 0.5f);
  bodies::set_slider_value(app_.shaping, "push", 1.0f);
  Garment shirt;
  const std::vector<uint8_t> glb = testkit::inset_shirt_glb(0.0f);
  shirt.name = "t1_001_pwa_shirt";
  // Built by hand as in the other fixture, because this one lists no garments of its own.
  const fs::path path = scratch_.write("shirt.glb", std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
  shirt.file = {std::string(kShirtPath), fs::path(path).replace_extension("mesh"), path};
  app_.wardrobe.garments.push_back(shirt);
  preview_garment_at(app_.wardrobe, 0);
  tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
  update_garment_preview(app_);
  // Read from the cache itself and not through the function, which could build a target on the
  // spot and hide that the step had kept none.
  const std::shared_ptr<const refit::RefitTarget> kept = app_.garment_preview.body_target_cache.target;
  ASSERT_NE(kept, nullptr);
  ASSERT_TRUE(app_.wardrobe.preview->refit_positions.has_value());

  // A larger gap changes how the garment is fitted but nothing about the body, so the target must
  // stay the same object, as the pointer check below shows.
  app_.wardrobe.live_refit_params.min_gap += 0.002f;
  tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
  update_garment_preview(app_);
  EXPECT_EQ(app_.garment_preview.body_target_cache.target, kept);
  const std::vector<std::vector<glm::vec3>> refit = *app_.wardrobe.preview->refit_positions;

  // Takes over body, set, sliders and overlay field by field. The kept target is left behind, so
  // this app has to build its own.
  App fresh;
  fresh.shaping.loaded = app_.shaping.loaded;
  fresh.shaping.slider_sets = app_.shaping.slider_sets;
  fresh.shaping.selected_slider_set = app_.shaping.selected_slider_set;
  fresh.shaping.profile_index = app_.shaping.profile_index;
  fresh.shaping.morph = app_.shaping.morph;
  fresh.shaping.slider_values = app_.shaping.slider_values;
  fresh.preview.nipple_overlay = app_.preview.nipple_overlay;
  // Copied after the change of the gap, so both fits use the same parameters.
  fresh.wardrobe = app_.wardrobe;
  const std::optional<refit::RefitTarget> built = refit_body_snapshot(fresh);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->morphed.positions, kept->morphed.positions);
  ASSERT_EQ(built->nipple_bumps.size(), 1u);
  // Byte for byte, stricter than comparing with a tolerance: the kept bump must be what a new
  // build gives.
  EXPECT_EQ(std::memcmp(&built->nipple_bumps[0], &kept->nipple_bumps[0], sizeof(refit::NippleBump)), 0);
  refit_preview_garment(fresh.wardrobe, *built);
  EXPECT_EQ(*fresh.wardrobe.preview->refit_positions, refit);
}

// The garment's reading against the rest body is kept across refits: whatever changed, the
// step's refit is the one of a garment read afresh, to the bit.
TEST_F(BodyTarget, TheKeptReadingOfTheGarmentGivesTheFreshRefit) {
  // Lists the inset shirt and the one without inset, so the cases below can switch between two
  // garments.
  for (const auto& [depot_path, inset] : {std::pair{kShirtPath, 0.004f}, std::pair{kOtherPath, 0.0f}}) {
    const std::vector<uint8_t> glb = testkit::inset_shirt_glb(inset);
    Garment garment;
    garment.name = mesh_file_stem(depot_path);
    const fs::path path = scratch_.write(fmt::format("{}.glb", app_.wardrobe.garments.size()),
                                         std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
    garment.file = {std::string(depot_path), fs::path(path).replace_extension("mesh"), path};
    app_.wardrobe.garments.push_back(std::move(garment));
  }
  // the fixture shirt sits on the fixture body: refit onto it, bumps and all
  bodies::LoadedBody body;
  // The small fixture body goes under the chest's depot path, so the slider set and the overlay
  // key still match it.
  body.entry = {"Chest", std::string(kChestPath), std::nullopt};
  body.parts = testkit::make_body_fixture(testkit::FixtureDetail::small);
  body.first_lod.assign(body.parts.size(), true);
  // One empty entry for each part: the list must be as long as the parts even when no texture
  // coordinates are given.
  body.uvs.assign(body.parts.size(), std::nullopt);
  bodies::apply_loaded_body(app_, body);
  preview_garment_at(app_.wardrobe, 0);

  // The changes add up, each applied to the state that the previous one left, as in a working
  // session. The reading kept from one step is thus at hand for the next, and would show if it
  // were used wrongly.
  const struct {
    const char* change;
    std::function<void(App&)> apply;
  } cases[] = {
      {"the first refit", [](App&) {}},
      {"a body slider", [](App& app) { bodies::set_slider_value(app.shaping, "lift", 0.3f); }},
      {"the fit's gap", [](App& app) { app.wardrobe.live_refit_params.min_gap = 0.006f; }},
      {"the same garment picked again", [](App& app) { preview_garment_at(app.wardrobe, 0); }},
      {"the fit's neighbour count", [](App& app) { app.wardrobe.live_refit_params.neighbors = 12; }},
      {"another garment", [](App& app) { preview_garment_at(app.wardrobe, 1); }},
      {"another rest body",
       [body](App& app) {
         // Narrower by 3 percent in x and y with the height kept, so the rest surface itself
         // changes, which no slider does.
         bodies::LoadedBody thinner = body;
         for (morph::Submesh& part : thinner.parts)
           for (glm::vec3& p : part.positions) p *= glm::vec3(0.97f, 0.97f, 1.0f);
         bodies::apply_loaded_body(app, std::move(thinner));
         // Applying a body sets the sliders back to 0, so the lift is raised again to keep the
         // shape different from the rest.
         bodies::set_slider_value(app.shaping, "lift", 0.3f);
         // Chosen again only if applying the body has ended the preview; the checks below need
         // one.
         if (!app.wardrobe.preview) preview_garment_at(app.wardrobe, 1);
       }},
  };
  std::vector<glm::vec3> last_rest;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.apply(app_);
    tvl::app::wardrobe::mark_refit_stale(app_.garment_preview);
    update_garment_preview(app_);
    const std::shared_ptr<const refit::RefitTarget> target = app_.garment_preview.body_target_cache.target;
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(app_.wardrobe.preview.has_value());
    ASSERT_TRUE(app_.wardrobe.preview->refit_positions.has_value());
    // The kept reading lives in the app's preview state, not in the wardrobe, so this copy doesn't
    // bring it along and the garment is read anew.
    WardrobeState fresh = app_.wardrobe;
    // Emptied so that the comparison can't succeed on positions that were merely copied.
    fresh.preview->refit_positions.reset();
    refit_preview_garment(fresh, *target);
    // Exact equality on purpose: reusing the reading may save time but must not change a single
    // value.
    EXPECT_EQ(*fresh.preview->refit_positions, *app_.wardrobe.preview->refit_positions);
    EXPECT_EQ(fresh.preview->pushed_vertices, app_.wardrobe.preview->pushed_vertices);
    EXPECT_EQ(fresh.preview->max_push, app_.wardrobe.preview->max_push);

    // what the reading is kept under
    const PreviewGarmentCache& kept = app_.garment_preview.preview_garment_cache;
    ASSERT_TRUE(kept.garment.has_value());
    // The neighbour count is part of the reading, so the case that sets it to 12 has to renew it.
    EXPECT_EQ(kept.garment->neighbors, app_.wardrobe.live_refit_params.neighbors);
    EXPECT_EQ(kept.base_positions, target->base.positions);
    EXPECT_EQ(kept.garment->positions.size(), app_.wardrobe.preview->submeshes[0].positions.size());
    // The rest surface may differ from the last one in just two cases: the first, where nothing
    // was recorded yet, and the new rest body. Sliders, gap, neighbours and the choice of garment
    // leave it as it was.
    EXPECT_EQ(kept.base_positions != last_rest, c.change == std::string_view("the first refit") ||
                                                    c.change == std::string_view("another rest body"));
    last_rest = kept.base_positions;
    // Turned into a string_view so that the text is compared; two char pointers would be compared
    // by address.
    if (c.change == std::string_view("the first refit")) {
      EXPECT_GT(app_.wardrobe.preview->pushed_vertices, 0u) << "pulled in, pushed back out";
    }
  }
}

// The frame runs the step: after the job messages and the agents' calls, before the panels.
TEST(GarmentPreviewFrame, TheFrameRefitsAfterTheReleaseOnly) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless(testkit::no_game_options(ctx));
  gui::testing::HeadlessWindow window({1400.0f, 900.0f});
  App& app = headless.app();
  // The body is put in directly, without a slider set, so the garment is fitted to the base shape.
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = {"Fixture body", "base\\characters\\fixture\\body.mesh", std::nullopt};
  app.shaping.loaded->parts = testkit::make_body_fixture(testkit::FixtureDetail::small);
  app.shaping.loaded->first_lod.assign(app.shaping.loaded->parts.size(), true);
  const std::vector<uint8_t> glb = testkit::inset_shirt_glb(0.004f);
  const fs::path path = headless.scratch() / "shirt.glb";
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the garment is loaded from it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(glb.data()), glb.size());
  Garment shirt;
  shirt.name = "t1_001_pwa_shirt";
  shirt.file = {std::string(kShirtPath), fs::path(path).replace_extension("mesh"), path};
  app.wardrobe.garments.push_back(shirt);
  preview_garment_at(app.wardrobe, 0);
  tvl::app::wardrobe::mark_refit_stale(app.garment_preview);

  // Runs the app's whole frame inside a window without a display, so the test covers the step
  // being called by the frame and not only the step itself.
  auto frame = [&] { window.frame([&] { update_frame(app); }); };
  ctx->hold_button(gui::kRootViewport, true);
  frame();
  frame();
  // Two frames with the button held leave the request open and nothing shown.
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
  EXPECT_FALSE(app.garment_preview.shown_garment_key.has_value());
  ctx->hold_button(gui::kRootViewport, false);
  // The first frame after the release does it all: it refits, clears the request and records the
  // garment as shown.
  frame();
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(app));
  EXPECT_TRUE(app.wardrobe.preview->refit_positions.has_value());
  EXPECT_EQ(app.garment_preview.shown_garment_key, "t1_001_pwa_shirt\n" + std::string(kShirtPath));
}

}  // namespace tvl::app::wardrobe::garment_preview_test
