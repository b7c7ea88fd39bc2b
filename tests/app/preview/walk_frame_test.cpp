// The walking frame in the App: female V of the sample game walks while the Physics tab is
// open, with her reference head and a skinned garment around her torso. Frames run through
// update_frame on a headless window whose clock each test steps itself; the renderer only
// queues, and each frame's queue is taken as a draw would.
#include "app/preview/walk_frame.h"
#include "app/preview/body_upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/bodies/slider_sets.h"
#include "app/shell/frame.h"
#include "app/preview/head.h"
#include "app/render/jiggle.h"
#include "app/render/renderer.h"
#include "app/preview/walk.h"
#include "app/wardrobe/garment_preview.h"
#include "app/model/wardrobe/wardrobe.h"
#include "core/base/channel.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/bulging_garment.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"
#include "tests/gui/headless.h"

namespace tvl::app::preview::walk_frame_test {

// Frames of 1/40 s: the fades end on the frame at 0.8 s and 0.6 s in single precision.
constexpr double kStep = 1.0 / 40.0;

constexpr std::string_view kGarmentName = "t1_walk_test_top";
constexpr std::string_view kGarmentPath = "base\\characters\\garment\\test\\t1_walk_test_top.mesh";

// What one frame queued in the renderer.
struct Queued {
  std::optional<PreviewBuffers> body;
  std::optional<SlotUpload> head;
  std::optional<SlotUpload> garment;
};

std::vector<glm::vec3> vertex_positions(const PreviewBuffers& buffers) {
  std::vector<glm::vec3> out;
  out.reserve(buffers.vertices.size());
  for (const PreviewVertex& v : buffers.vertices) out.push_back(v.pos);
  return out;
}

std::vector<glm::vec3> slot_positions(const std::optional<SlotUpload>& upload) {
  if (!upload || !std::holds_alternative<PreviewBuffers>(*upload)) return {};
  return vertex_positions(std::get<PreviewBuffers>(*upload));
}

template <typename Lists>
std::vector<glm::vec3> flatten(const Lists& lists, const std::vector<bool>* mask = nullptr) {
  std::vector<glm::vec3> out;
  for (size_t i = 0; i < lists.size(); ++i) {
    if (mask && (i >= mask->size() || !(*mask)[i])) continue;
    out.insert(out.end(), lists[i].begin(), lists[i].end());
  }
  return out;
}

float lowest_z(const std::vector<glm::vec3>& points) {
  float z = std::numeric_limits<float>::infinity();
  for (const glm::vec3& p : points) z = std::min(z, p.z);
  return z;
}

float largest_distance(const std::vector<glm::vec3>& a, const std::vector<glm::vec3>& b) {
  float d = 0.0f;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, glm::length(a[i] - b[i]));
  return d;
}

// Female V loaded once for the whole suite, with her walk, head and nipple overlay settled,
// the garment listing kept from starting (no CLI), a queue-only renderer and a skinned garment:
// her largest first-LOD part pushed out 1 to 12 cm, skinned like the body.
class WalkFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto ctx = std::make_shared<testkit::FakeHostCtx>();
    testkit::HeadlessAppOptions options;
    options.ctx = ctx;
    options.warm_cache = true;  // the body comes from the cache: its first extraction is not checked here
    headless_ = new testkit::HeadlessApp(std::move(options));
    fake_ = ctx;
    App& app = headless_->app();
    ASSERT_TRUE(headless_->pump_until_idle());
    ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
    ASSERT_TRUE(headless_->wait_for_walk());
    ASSERT_TRUE(headless_->wait_for_loaders());
    app.env.wolvenkit_cli.reset();
    ASSERT_TRUE(app.preview.motion.walk.game.has_value()) << app.preview.motion.walk.note.value_or("");
    game_walk_ = new GameWalk(*app.preview.motion.walk.game);
    app.preview.renderer = std::make_shared<SharedPreviewRenderer>(PreviewRenderer{});
    auto garment = testkit::preview_bulging_garment(app, kGarmentName, kGarmentPath);
    ASSERT_TRUE(garment) << garment.error();
    app.garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(app);
  }
  static void TearDownTestSuite() {
    delete headless_;
    headless_ = nullptr;
    delete game_walk_;
    game_walk_ = nullptr;
    fake_.reset();
  }

  void SetUp() override {
    App& a = app();
    reset_motion(a.preview.motion);
    a.preview.motion.walk.game = *game_walk_;  // the game's walk, as it arrived for her
    a.main_window.side_tab = SideTab::Body;
    a.settings.reduce_motion = false;
    a.tasks.busy.reset();
    a.build.showcase.reset();
    a.garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(a);
    bodies::body_group_settings_mut(a, bodies::body_group_of(a.shaping.loaded->entry.depot_path)).physics =
        project::GroupPhysics{.enabled = true, .breasts = 1.0f, .glutes = 1.0f, .wardrobe = 1.0f, .cloth_in_mod = true};
    frame();  // a window's first frame has a step of its own choosing; the tests' steps follow
    take_queue();
  }

  static App& app() { return headless_->app(); }

  // A showcase as a build holds it; its worker (the sender) is gone at once.
  static wardrobe::ShowcaseState running_showcase() {
    auto channel = make_bounded_channel<PreviewBuffers>(1);
    return wardrobe::ShowcaseState{std::move(channel.second), {}, std::make_shared<std::atomic<bool>>(false)};
  }

  // One frame of `dt` seconds through update_frame; returns what it queued.
  Queued frame(double dt = kStep) {
    time_ += dt;
    window_.set_time(time_);
    window_.frame([&] { update_frame(app()); });
    return take_queue();
  }
  // Frames until `seconds` have passed; returns the last frame's queue.
  Queued frames(double seconds) {
    Queued last;
    for (double t = 0.0; t < seconds - 1e-9; t += kStep) last = frame();
    return last;
  }
  static Queued take_queue() {
    PreviewRenderer& r = app().preview.renderer->renderer;
    Queued q{std::move(r.queued_body), std::move(r.queued_head), std::move(r.queued_garment)};
    r.queued_body.reset();
    r.queued_head.reset();
    r.queued_garment.reset();
    r.transition = GarmentTransition{};
    return q;
  }

  // The shaped first-LOD positions, flat, in the order the body's buffers hold them.
  static std::vector<glm::vec3> shaped_first_lod() {
    const auto shaped = bodies::shaped_positions(app());
    return flatten(**shaped, &app().shaping.loaded->first_lod);
  }
  static std::vector<glm::vec3> garment_rest() {
    return flatten(std::vector<std::vector<glm::vec3>>{app().wardrobe.preview->submeshes[0].positions});
  }
  static std::vector<glm::vec3> head_rest() {
    std::vector<std::vector<glm::vec3>> lists;
    for (const morph::Submesh& s : app().preview.head->submeshes) lists.push_back(s.positions);
    return flatten(lists);
  }

  inline static testkit::HeadlessApp* headless_ = nullptr;
  inline static std::shared_ptr<testkit::FakeHostCtx> fake_;
  inline static GameWalk* game_walk_ = nullptr;
  gui::testing::HeadlessWindow window_{{1400.0f, 900.0f}};
  double time_ = 1.0;
};

TEST_F(WalkFrame, WalkWantedTable) {
  App& a = app();
  ASSERT_TRUE(a.shaping.loaded->rig && can_walk(*a.shaping.loaded->rig));
  ASSERT_TRUE(a.shaping.loaded->skins);
  const preview::RigBinding rig = *a.shaping.loaded->rig;
  const auto skins = a.shaping.loaded->skins;

  const struct Case {
    std::string_view name;
    SideTab tab;
    bool reduce_motion;
    bool busy;
    bool showcase;
    bool rig;      // the body keeps its binding
    bool skins;    // and its skin lists
    bool hips;     // Hips stays bound
    bool wanted;
  } cases[] = {
      {"physics tab", SideTab::Physics, false, false, false, true, true, true, true},
      {"body tab", SideTab::Body, false, false, false, true, true, true, false},
      {"wardrobe tab", SideTab::Wardrobe, false, false, false, true, true, true, false},
      {"inspector tab", SideTab::Inspector, false, false, false, true, true, true, false},
      {"reduce motion", SideTab::Physics, true, false, false, true, true, true, false},
      {"busy", SideTab::Physics, false, true, false, true, true, true, false},
      {"showcase", SideTab::Physics, false, false, true, true, true, true, false},
      {"no binding", SideTab::Physics, false, false, false, false, true, true, false},
      {"no skin lists", SideTab::Physics, false, false, false, true, false, true, false},
      {"no Hips", SideTab::Physics, false, false, false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.main_window.side_tab = c.tab;
    a.settings.reduce_motion = c.reduce_motion;
    if (c.busy) a.tasks.busy = "Building mod...";
    else a.tasks.busy.reset();
    if (c.showcase) a.build.showcase = running_showcase();
    else a.build.showcase.reset();
    a.shaping.loaded->rig = c.rig ? std::optional<RigBinding>(rig) : std::nullopt;
    if (c.rig && !c.hips) a.shaping.loaded->rig->bone_joints[bone::kHips].reset();
    a.shaping.loaded->skins = c.skins ? skins : std::nullopt;
    EXPECT_EQ(walk_wanted(a), c.wanted);
  }
  a.shaping.loaded->rig = rig;
  a.shaping.loaded->skins = skins;
  a.build.showcase.reset();
  a.tasks.busy.reset();
  a.settings.reduce_motion = false;

  // no body at all
  std::optional<bodies::LoadedBody> body = std::move(a.shaping.loaded);
  a.shaping.loaded.reset();
  a.main_window.side_tab = SideTab::Physics;
  EXPECT_FALSE(walk_wanted(a));
  a.shaping.loaded = std::move(body);
}

TEST_F(WalkFrame, FadesInOver0_8SecondsAndAsksForEveryFrame) {
  App& a = app();
  a.main_window.side_tab = SideTab::Physics;
  const int repaints = fake_->repaints;
  frames(0.8 - kStep);
  EXPECT_LT(a.preview.motion.walk.weight, 1.0f);
  EXPECT_GT(a.preview.motion.walk.weight, 0.95f);
  frame();
  EXPECT_EQ(a.preview.motion.walk.weight, 1.0f) << "after 0.8 s";
  EXPECT_EQ(fake_->repaints - repaints, 32) << "every walking frame asks for the next at once";
  ASSERT_NE(a.preview.motion.walk.posed, nullptr);
  EXPECT_EQ(a.preview.motion.walk.blend, 1.0f) << "the game's walk plays";
}

TEST_F(WalkFrame, WalkingKeepsTheFloorAndTheUnposedBoundsAndMovesHeadAndGarment) {
  App& a = app();
  const std::vector<glm::vec3> rest = shaped_first_lod();
  const float floor = lowest_z(rest);
  const std::optional<PreviewBounds> box = first_lod_bounds(**bodies::shaped_positions(a), a.shaping.loaded->first_lod);
  ASSERT_TRUE(box);
  a.main_window.side_tab = SideTab::Physics;
  float moved = 0.0f;
  for (int i = 0; i < 24; ++i) {
    const Queued q = frame();
    ASSERT_TRUE(q.body) << "frame " << i;
    const std::vector<glm::vec3> posed = vertex_positions(*q.body);
    ASSERT_EQ(posed.size(), rest.size());
    EXPECT_NEAR(lowest_z(posed), floor, 1e-5f) << "frame " << i;
    ASSERT_TRUE(q.body->bounds) << "frame " << i;
    EXPECT_EQ(*q.body->bounds, *box);
    moved = std::max(moved, largest_distance(posed, rest));
    EXPECT_FALSE(slot_positions(q.head).empty()) << "frame " << i;
    EXPECT_EQ(slot_positions(q.garment).size(), garment_rest().size()) << "frame " << i;
  }
  EXPECT_GT(moved, 0.05f) << "the legs swing";
}

TEST_F(WalkFrame, LeavingTheTabFadesOutWithin0_6SecondsAndReturnsToRestOnce) {
  App& a = app();
  a.main_window.side_tab = SideTab::Physics;
  frames(1.0);
  ASSERT_EQ(a.preview.motion.walk.weight, 1.0f);
  const Queued walking = frame();
  ASSERT_TRUE(walking.body && walking.head && walking.garment);
  EXPECT_GT(largest_distance(slot_positions(walking.head), head_rest()), 1e-3f);
  EXPECT_GT(largest_distance(slot_positions(walking.garment), garment_rest()), 1e-3f);

  a.main_window.side_tab = SideTab::Body;
  double faded = 0.0;
  Queued last;
  while (a.preview.motion.walk.weight > 0.0f && faded < 1.0) {
    last = frame();
    faded += kStep;
  }
  EXPECT_LE(faded, 0.6 + 1e-9);
  EXPECT_EQ(a.preview.motion.walk.weight, 0.0f);
  EXPECT_EQ(a.preview.motion.walk.posed, nullptr);
  EXPECT_FALSE(a.preview.motion.garment.has_value());
  EXPECT_FALSE(a.preview.motion.jiggle.garment_sway.has_value());

  // that frame put body, head and garment back at rest
  ASSERT_TRUE(last.body);
  EXPECT_FALSE(last.body->bounds.has_value());
  EXPECT_EQ(vertex_positions(*last.body), shaped_first_lod());
  EXPECT_EQ(slot_positions(last.head), head_rest());
  EXPECT_EQ(slot_positions(last.garment), garment_rest());
  // and no later frame queues them again
  for (int i = 0; i < 4; ++i) {
    const Queued q = frame();
    EXPECT_FALSE(q.body || q.head || q.garment) << "frame " << i;
  }
}

TEST_F(WalkFrame, ABusyTaskOrAShowcaseStopsTheWalk) {
  App& a = app();
  for (const bool showcase : {false, true}) {
    SCOPED_TRACE(showcase ? "showcase" : "busy");
    SetUp();
    a.main_window.side_tab = SideTab::Physics;
    frames(1.0);
    ASSERT_EQ(a.preview.motion.walk.weight, 1.0f);
    if (showcase) a.build.showcase = running_showcase();
    else a.tasks.busy = "Building mod...";
    for (int i = 0; i < 24; ++i) {  // 0.6 s
      const Queued q = frame();
      EXPECT_LT(a.preview.motion.walk.weight, 1.0f);
      if (showcase) {
        EXPECT_FALSE(q.garment.has_value()) << "the showcase owns the garment slot, frame " << i;
      }
    }
    EXPECT_EQ(a.preview.motion.walk.weight, 0.0f);
    EXPECT_EQ(a.preview.motion.walk.posed, nullptr);
    a.tasks.busy.reset();
    a.build.showcase.reset();
  }
}

TEST_F(WalkFrame, TheGarmentIsBoundOncePerKeyAndItsInfluencesFollowTheSliderValues) {
  App& a = app();
  testkit::LogCapture log("debug");
  a.main_window.side_tab = SideTab::Physics;
  frames(0.5);
  ASSERT_TRUE(a.preview.motion.garment.has_value());
  const std::string bound_line = fmt::format("physics: bound garment {} ({} joints)", kGarmentName,
                                             a.wardrobe.preview->skin->joints.size());
  EXPECT_EQ(log.count(bound_line), 1u);
  const auto regions = log.messages(kPhysicsLogTarget);
  EXPECT_EQ(std::count_if(regions.begin(), regions.end(),
                          [](const std::string& m) { return m.starts_with("physics: ") && m.find(" soft regions on ") != std::string::npos; }),
            1);
  EXPECT_EQ(log.count(fmt::format("physics: {} soft regions on {}", a.preview.motion.jiggle.points->size(), a.shaping.loaded->entry.label)), 1u);
  ASSERT_TRUE(a.preview.motion.jiggle.garment_influences.has_value());
  const uint64_t revision_before = a.preview.motion.jiggle.garment_influences->shape_revision;
  EXPECT_EQ(revision_before, a.shaping.revision);

  // a slider change rebuilds the influences on the next walking frame, not the binding
  const morph::SliderValues values_before = a.shaping.slider_values;
  a.shaping.slider_values["walk_frame_test_slider"] = 0.5f;
  ++a.shaping.revision;  // as the store of a slider value raises it (no set shapes her here)
  frame();
  ASSERT_TRUE(a.preview.motion.jiggle.garment_influences.has_value());
  EXPECT_EQ(a.preview.motion.jiggle.garment_influences->shape_revision, a.shaping.revision);
  EXPECT_NE(a.preview.motion.jiggle.garment_influences->shape_revision, revision_before);
  EXPECT_EQ(log.count(bound_line), 1u);
  a.shaping.slider_values = values_before;

  // no garment drops the binding; the same garment again binds anew once
  std::optional<wardrobe::GarmentPreview> garment = std::move(a.wardrobe.preview);
  a.wardrobe.preview.reset();
  frame();
  EXPECT_FALSE(a.preview.motion.garment.has_value());
  EXPECT_FALSE(a.preview.motion.jiggle.garment_sway.has_value());
  a.wardrobe.preview = std::move(garment);
  frames(0.25);
  EXPECT_EQ(log.count(bound_line), 2u);
  EXPECT_FALSE(a.shaping.loaded->rig->joints.empty());
}

TEST_F(WalkFrame, TheSoftPointsAreBuiltOncePerShape) {
  App& a = app();
  testkit::LogCapture log("debug");
  const auto built = [&] {
    const auto lines = log.messages(kPhysicsLogTarget);
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& m) { return m.find(" soft regions on ") != std::string::npos; });
  };
  a.main_window.side_tab = SideTab::Physics;
  frames(0.25);
  EXPECT_EQ(built(), 1);
  ASSERT_TRUE(a.preview.motion.jiggle.points.has_value());
  EXPECT_FALSE(a.preview.motion.jiggle.points->empty());
  EXPECT_EQ(a.preview.motion.jiggle.model_revision, a.shaping.model_revision);

  // another shape (a slider set applied, say) builds them again once, and the garment's
  // influences follow the new points
  a.shaping.model_revision = ++a.shaping.revision;
  frames(0.25);
  EXPECT_EQ(built(), 2);
  EXPECT_EQ(a.preview.motion.jiggle.model_revision, a.shaping.model_revision);
  ASSERT_TRUE(a.preview.motion.jiggle.garment_influences.has_value());
  EXPECT_EQ(a.preview.motion.jiggle.garment_influences->model_revision, a.shaping.model_revision);
}

TEST_F(WalkFrame, WithoutClothInModTheGarmentDoesNotSway) {
  App& a = app();
  const bodies::BodyGroup group = bodies::body_group_of(a.shaping.loaded->entry.depot_path);
  // the walk from standing, its last garment positions
  const auto walk = [&](project::GroupPhysics physics) {
    SetUp();
    bodies::body_group_settings_mut(a, group).physics = physics;
    a.main_window.side_tab = SideTab::Physics;
    frames(1.0);
    return slot_positions(frame().garment);
  };
  // no soft point moves; only the sway could tell the runs apart
  const project::GroupPhysics still{.enabled = false, .breasts = 0.0f, .glutes = 0.0f, .wardrobe = 2.0f, .cloth_in_mod = true};
  project::GroupPhysics no_cloth = still;
  no_cloth.enabled = true;
  no_cloth.cloth_in_mod = false;
  project::GroupPhysics cloth = no_cloth;
  cloth.cloth_in_mod = true;

  const std::vector<glm::vec3> off = walk(still);
  ASSERT_FALSE(off.empty());
  EXPECT_EQ(walk(no_cloth), off);
  EXPECT_GT(largest_distance(walk(cloth), off), 1e-4f);
}

TEST(JiggleAmounts, AGroupsSwitchAndItsChestAndGluteMultipliers) {
  const JiggleAmounts amounts =
      jiggle_amounts({.enabled = true, .breasts = 0.25f, .glutes = 1.75f, .wardrobe = 2.0f, .cloth_in_mod = true});
  EXPECT_TRUE(amounts.enabled);
  EXPECT_EQ(amounts.breasts, 0.25f);
  EXPECT_EQ(amounts.glutes, 1.75f);
  EXPECT_FALSE(jiggle_amounts({.enabled = false}).enabled);
}

}  // namespace tvl::app::preview::walk_frame_test
