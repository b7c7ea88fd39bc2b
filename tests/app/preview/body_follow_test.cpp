// The preview's step of the frame follows the loaded body through the shaping record's counters
// alone: a body install sets the preview up for the body once (camera, renderer slots) and a
// new install or shaping revision uploads the body mesh once; a frame with neither rebuilds
// nothing, and a value written past the mutators goes unseen.
#include "app/preview/body_follow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/base/app.h"
#include "app/bodies/body_apply.h"
#include "app/model/bodies/shaping.h"
#include "app/bodies/slider_sets.h"
#include "app/render/blur.h"
#include "red4/bodies/arms.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/env_override.h"
#include "tests/app/bodies/body_fixtures.h"

namespace tvl::app::preview::body_follow_test {

namespace fs = std::filesystem;

constexpr std::string_view kBodyPath = "base\\followed.mesh";

// An App with a renderer and the lift/width set for kBodyPath, its settings file in a scratch
// folder; no body yet.
struct FollowFixture {
  testkit::TempFolder scratch;
  testkit::EnvOverride settings_env{"TVL_SETTINGS", (scratch.path() / "settings.toml").c_str()};
  App app;

  FollowFixture() {
    scratch.write(fs::path("configs") / "set.corvs", testkit::lift_width_set("Set", kBodyPath));
    bodies::load_slider_sets_from(app, {scratch.path() / "configs"});
    app.preview.renderer = std::make_shared<SharedPreviewRenderer>(PreviewRenderer{});
  }
  PreviewRenderer& renderer() { return app.preview.renderer->renderer; }

  // What one step queued, from empty queues: the body mesh, and the per-body slots.
  struct Queued {
    bool body = false;
    bool slots = false;  // skin, head and overlay together
  };
  Queued step() {
    PreviewRenderer& r = renderer();
    r.queued_body.reset();
    r.queued_skin.reset();
    r.queued_head.reset();
    r.queued_nipple_overlay.reset();
    follow_loaded_body(app);
    const bool slots = r.queued_skin.has_value() && r.queued_head.has_value() && r.queued_nipple_overlay.has_value();
    EXPECT_EQ(slots, r.queued_skin.has_value() || r.queued_head.has_value() || r.queued_nipple_overlay.has_value())
        << "the three slots go together";
    return {r.queued_body.has_value(), slots};
  }
};

bodies::LoadedBody followed_body() {
  return bodies::body_fixtures::tetra_body({"Followed", std::string(kBodyPath), std::nullopt});
}

TEST(FollowLoadedBody, SetsUpOncePerInstallAndUploadsOncePerChange) {
  FollowFixture fixture;
  App& app = fixture.app;
  struct Step {
    const char* rule;
    std::function<void(App&)> change;
    bool body;     // the body mesh is uploaded
    bool set_up;   // the per-body slots are set
  };
  const Step steps[] = {
      {"no body yet: nothing", [](App&) {}, false, false},
      {"an install: set up and uploaded", [](App& a) { bodies::apply_loaded_body(a, followed_body()); }, true, true},
      {"a frame with neither: nothing rebuilt", [](App&) {}, false, false},
      {"a mutator: uploaded, not set up again",
       [](App& a) { ASSERT_TRUE(bodies::set_slider_value(a.shaping, "lift", 1.0f)); }, true, false},
      {"a value written past the mutators: unseen", [](App& a) { a.shaping.slider_values["lift"] = 0.5f; }, false,
       false},
      {"a reset: uploaded", [](App& a) { bodies::reset_sliders(a.shaping, {}); }, true, false},
      {"the same body installed again: set up again", [](App& a) { bodies::apply_loaded_body(a, followed_body()); },
       true, true},
      {"unloaded: nothing to show", [](App& a) { bodies::unload_body(a.shaping); }, false, false},
      {"installed after the unload: set up", [](App& a) { bodies::apply_loaded_body(a, followed_body()); }, true,
       true},
  };
  for (const Step& s : steps) {
    s.change(app);
    const FollowFixture::Queued queued = fixture.step();
    EXPECT_EQ(queued.body, s.body) << s.rule;
    EXPECT_EQ(queued.slots, s.set_up) << s.rule;
    EXPECT_EQ(app.preview.view.followed.body_serial, app.shaping.body_serial) << s.rule;
  }
}

TEST(FollowLoadedBody, TheCameraIsFramedOnInstallOnlyAndTheUploadShowsTheShape) {
  FollowFixture fixture;
  App& app = fixture.app;
  bodies::apply_loaded_body(app, followed_body());
  EXPECT_TRUE(app.shaping.loaded->blur_weights.empty()) << "the blur mask is the preview's";
  follow_loaded_body(app);
  ASSERT_EQ(app.shaping.loaded->blur_weights.size(), 1u) << "one list per part";
  EXPECT_EQ(app.preview.view.camera.home.target, glm::vec3(0.5f)) << "framed on the unit box";
  EXPECT_TRUE(app.preview.view.camera.at_home());

  // a shape change keeps the viewer's camera; the uploaded mesh is lifted 0.1 m
  orbit_camera(app.preview.view.camera, {40.0f, 0.0f});
  ASSERT_FALSE(app.preview.view.camera.at_home());
  fixture.renderer().queued_body.reset();
  ASSERT_TRUE(bodies::set_slider_value(app.shaping, "lift", 1.0f));
  follow_loaded_body(app);
  EXPECT_FALSE(app.preview.view.camera.at_home()) << "the camera stays where the viewer put it";
  ASSERT_TRUE(fixture.renderer().queued_body);
  float lowest = 1e9f;
  for (const PreviewVertex& v : fixture.renderer().queued_body->vertices) lowest = std::min(lowest, v.pos.z);
  EXPECT_FLOAT_EQ(lowest, 0.1f);

  // another install frames the camera again
  bodies::apply_loaded_body(app, followed_body());
  follow_loaded_body(app);
  EXPECT_TRUE(app.preview.view.camera.at_home());
}

// The body's own part reaches from z 0 to 1 with its crotch point on the midline at z 0.5; the
// joined arm part lies lower on the midline and on the crotch shape's centre, so it would move
// the crotch point and take weight if the mask were built over it.
TEST(FollowLoadedBody, TheBlurMaskCoversTheOwnPartsAndGivesEachArmPartZeros) {
  FollowFixture fixture;
  App& app = fixture.app;
  bodies::LoadedBody body;
  body.entry = {"Armed", "base\\armed.mesh", std::nullopt};
  morph::Submesh own;
  own.name = "body";
  own.positions = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 1.0f}, {0.05f, 0.0f, 0.5f}};
  own.indices = {0, 1, 3, 1, 2, 3};
  morph::Submesh arm;
  arm.name = "arms 0";
  arm.positions = {{0.0f, 0.0f, 0.4f}, {0.0f, 0.035f, 0.55f}, {0.0f, 0.0f, 0.45f}};
  arm.indices = {0, 1, 2};
  body.parts = {own, arm};
  body.first_lod = {true, true};
  body.uvs = {std::nullopt, std::nullopt};
  auto arms = std::make_shared<red4::ShapedArms>();
  arms->join.first_arm_submesh = 1;
  body.walk_arms = std::move(arms);
  bodies::apply_loaded_body(app, std::move(body));
  follow_loaded_body(app);

  const std::vector<std::vector<float>>& mask = app.shaping.loaded->blur_weights;
  ASSERT_EQ(mask.size(), 2u) << "one list per part, the arm part included";
  const std::vector<morph::Submesh> own_only{own};
  EXPECT_EQ(mask[0], build_blur_mask(own_only, true)[0]) << "the own part's mask as if no arm were joined";
  EXPECT_GT(mask[0][1], 0.0f) << "the crotch point is the own part's";
  EXPECT_EQ(mask[1], std::vector<float>(3, 0.0f)) << "zeros, as many as the arm part's vertices";
}

}  // namespace tvl::app::preview::body_follow_test
