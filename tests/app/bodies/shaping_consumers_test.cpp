// The steps that keep something built from the shape (the preview mesh and the garment refit
// it asks for, the wardrobe's body refit target, the walking frame's garment influences) see
// a change through the shaping revision alone: female V of the sample game, shaped by the
// sample slider set, with a skinned garment around her torso.
#include "app/model/bodies/shaping.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/bodies/slider_sets.h"
#include "app/shell/frame.h"
#include "app/preview/body_follow.h"
#include "app/render/renderer.h"
#include "app/preview/walk.h"
#include "app/wardrobe/garment_preview.h"
#include "app/wardrobe/garment_refit.h"
#include "app/model/wardrobe/wardrobe.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/bulging_garment.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/sample_slider_sets.h"
#include "tests/gui/headless.h"

namespace tvl::app::bodies::shaping_consumers_test {

constexpr double kStep = 1.0 / 40.0;

// The vertex positions of a queued body mesh; empty when none was queued.
std::vector<glm::vec3> queued_body_positions(preview::PreviewRenderer& renderer) {
  std::vector<glm::vec3> out;
  if (renderer.queued_body)
    for (const preview::PreviewVertex& v : renderer.queued_body->vertices) out.push_back(v.pos);
  renderer.queued_body.reset();
  return out;
}

class ShapeConsumers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testkit::HeadlessAppOptions options;
    options.ctx = std::make_shared<testkit::FakeHostCtx>();
    options.warm_cache = true;  // the start body is read from the cache: its first extraction is not checked here
    headless_ = new testkit::HeadlessApp(std::move(options));
    App& app = headless_->app();
    ASSERT_TRUE(headless_->pump_until_idle());
    ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
    ASSERT_TRUE(headless_->wait_for_walk());
    ASSERT_TRUE(headless_->wait_for_loaders());
    app.env.wolvenkit_cli.reset();  // no garment listing starts
    app.preview.renderer = std::make_shared<preview::SharedPreviewRenderer>(preview::PreviewRenderer{});

    // the sample set, selected for her
    configs_ = new testkit::TempFolder();
    auto game = testkit::build_sample_bodies({});  // the sets are made from the bodies alone
    ASSERT_TRUE(game.has_value()) << game.error();
    ASSERT_TRUE(testkit::write_sample_slider_sets(configs_->path(), *game).has_value());
    load_slider_sets_from(app, {configs_->path()});
    for (const size_t index : slider_sets_for_body(app))
      if (app.shaping.slider_sets[index].config.name == testkit::kSampleSliderSetName)
        app.shaping.selected_slider_set = index;
    ASSERT_TRUE(app.shaping.selected_slider_set.has_value());
    prepare_slider_set(app);
    ASSERT_TRUE(app.shaping.morph.has_value()) << app.tasks.status.text;

    // her largest first-LOD part pushed out 1 to 12 cm and skinned like the body, previewed
    auto garment = testkit::preview_bulging_garment(app, "t1_shaping_test_top",
                                                    "base\\characters\\garment\\test\\t1_shaping_test_top.mesh");
    ASSERT_TRUE(garment) << garment.error();
  }
  static void TearDownTestSuite() {
    delete headless_;
    headless_ = nullptr;
    delete configs_;
    configs_ = nullptr;
  }

  static App& app() { return headless_->app(); }
  preview::PreviewRenderer& renderer() { return app().preview.renderer->renderer; }

  // One frame through update_frame.
  void frame() {
    time_ += kStep;
    window_.set_time(time_);
    window_.frame([&] { update_frame(app()); });
  }

  inline static testkit::HeadlessApp* headless_ = nullptr;
  inline static testkit::TempFolder* configs_ = nullptr;
  gui::testing::HeadlessWindow window_{{1400.0f, 900.0f}};
  double time_ = 1.0;
};

TEST_F(ShapeConsumers, TheRevisionAloneTellsThePreviewTheRefitTargetAndTheWalkingFrame) {
  App& a = app();
  const std::string chest(testkit::kSampleChestSlider);
  ASSERT_TRUE(active_profile(a.shaping));

  // the preview (its step of the frame) and the refit target, the body standing
  a.main_window.side_tab = SideTab::Body;
  refresh_preview_and_repaint(a);
  preview::follow_loaded_body(a);
  const std::vector<glm::vec3> shown = queued_body_positions(renderer());
  ASSERT_FALSE(shown.empty());
  const std::shared_ptr<const refit::RefitTarget> target = wardrobe::body_refit_target(a);
  ASSERT_NE(target, nullptr);
  a.garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(a);

  // a value written past the mutators leaves the revision, so nothing is rebuilt
  const float before = a.shaping.slider_values.at(chest);
  a.shaping.slider_values[chest] = 0.8f;
  refresh_preview_and_repaint(a);
  preview::follow_loaded_body(a);
  EXPECT_TRUE(queued_body_positions(renderer()).empty()) << "the same revision uploads nothing";
  EXPECT_FALSE(tvl::app::wardrobe::garment_refit_due(a)) << "no refit without a new revision";
  EXPECT_EQ(wardrobe::body_refit_target(a), target);
  a.shaping.slider_values[chest] = before;

  // the same change through the mutator: one revision step, and each one builds again
  const uint64_t revision = a.shaping.revision;
  ASSERT_TRUE(set_slider_value(a.shaping, chest, 0.8f));
  EXPECT_EQ(a.shaping.revision, revision + 1);
  refresh_preview_and_repaint(a);
  preview::follow_loaded_body(a);
  const std::vector<glm::vec3> reshaped = queued_body_positions(renderer());
  ASSERT_EQ(reshaped.size(), shown.size());
  EXPECT_NE(reshaped, shown) << "the preview shows the new shape";
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(a)) << "the previewed garment is refit";
  const std::shared_ptr<const refit::RefitTarget> retargeted = wardrobe::body_refit_target(a);
  ASSERT_NE(retargeted, nullptr);
  EXPECT_NE(retargeted, target);
  EXPECT_EQ(wardrobe::body_refit_target(a), retargeted) << "and keeps it while the revision stays";

  // the walking frame's garment influences
  bodies::body_group_settings_mut(a, body_group_of(a.shaping.loaded->entry.depot_path)).physics =
      project::GroupPhysics{.enabled = true, .breasts = 1.0f, .glutes = 1.0f, .wardrobe = 1.0f, .cloth_in_mod = true};
  a.main_window.side_tab = SideTab::Physics;
  for (int i = 0; i < 24; ++i) frame();
  ASSERT_GT(a.preview.motion.walk.weight, 0.0f);
  ASSERT_TRUE(a.preview.motion.jiggle.garment_influences.has_value());
  ASSERT_GT(a.preview.motion.jiggle.garment_influences->offsets.size(), 1u);
  EXPECT_EQ(a.preview.motion.jiggle.garment_influences->shape_revision, a.shaping.revision);
  const uint32_t* bound = a.preview.motion.jiggle.garment_influences->offsets.data();

  frame();
  EXPECT_EQ(a.preview.motion.jiggle.garment_influences->offsets.data(), bound) << "the same revision keeps them";
  a.shaping.slider_values[chest] = -0.5f;
  frame();
  EXPECT_EQ(a.preview.motion.jiggle.garment_influences->offsets.data(), bound) << "a write past the mutators is not seen";
  a.shaping.slider_values[chest] = 0.8f;

  ASSERT_TRUE(set_slider_value(a.shaping, chest, -0.5f));
  frame();
  ASSERT_TRUE(a.preview.motion.jiggle.garment_influences.has_value());
  EXPECT_NE(a.preview.motion.jiggle.garment_influences->offsets.data(), bound) << "a new revision binds them again";
  EXPECT_EQ(a.preview.motion.jiggle.garment_influences->shape_revision, a.shaping.revision);

  a.main_window.side_tab = SideTab::Body;
}

}  // namespace tvl::app::bodies::shaping_consumers_test
