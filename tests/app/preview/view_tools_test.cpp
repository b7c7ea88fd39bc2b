// set_view and set_inspector on a headless App over the sample game: the side tab, shading,
// texture and camera with their clamps and order, a yaw, target or falloff that is not finite
// as an f32 counted as absent, the Inspector's arguments checked before any change, a pick
// showing the Inspector tab, and refusals that leave get_state and the project fingerprint
// as they were.
#include "app/preview/view_tools.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/shell/state_snapshot.h"
#include "testkit/lib/app_probe.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::preview::view_tools_test {

using testkit::refusal_text;
using testkit::reply_text;

// The fake host counts repaint requests, which lets a test check that a call asked for a new
// frame.
testkit::HeadlessAppOptions options_with_host() {
  testkit::HeadlessAppOptions options = testkit::quiet_start_options();
  options.ctx = std::make_shared<testkit::FakeHostCtx>();
  options.warm_cache = true;  // the bodies come from the cache: their first extraction is not checked here
  return options;
}

// Runs a tool by name through the agent dispatcher, so the tests cover the parsing of JSON
// arguments as well as the change itself.
mcp::ToolReply call(App& app, std::string_view tool, std::string_view arguments) {
  return agent::run_tool(app, tool, Json::parse(arguments));
}

// A live view of known values away from home.
OrbitView away_view() { return OrbitView{{0.1f, 0.2f, 0.3f}, 0.5f, 0.25f, 3.0f}; }

// [SECTION] set_view

TEST(SetView, AppliesEachGivenValueInOrderWithItsLimits) {
  testkit::HeadlessApp fixture(options_with_host());
  App& app = fixture.app();
  // The cast holds because options_with_host puts a FakeHostCtx into the app.
  auto& ctx = static_cast<testkit::FakeHostCtx&>(*app.main_window.ctx);
  // Copied before any call, as the expected result of the home case and as proof that no call
  // moves the home view.
  const OrbitView home = app.preview.view.camera.home;
  // The view comes in by value, so each change edits a copy and names just the fields that should
  // differ from the start.
  const auto with = [](OrbitView view, auto change) {
    change(view);
    return view;
  };
  const struct {
    const char* rule;
    std::string arguments;
    OrbitView live;  // the live view after the call, which starts from away_view
  } cases[] = {
      {"pitch 120 degrees: 1.5 rad", R"({"pitch": 120})", with(away_view(), [](OrbitView& v) { v.pitch = 1.5f; })},
      {"pitch -90: -1.5", R"({"pitch": -90})", with(away_view(), [](OrbitView& v) { v.pitch = -1.5f; })},
      {"distance 0: 0.1 m", R"({"distance": 0})", with(away_view(), [](OrbitView& v) { v.distance = 0.1f; })},
      {"distance 1e39 (infinite as an f32): 50", R"({"distance": 1e39})",
       with(away_view(), [](OrbitView& v) { v.distance = 50.0f; })},
      {"yaw 720: unclamped", R"({"yaw": 720})",
       with(away_view(), [](OrbitView& v) { v.yaw = 720.0f * 0.017453292f; })},
      {"yaw 1e39 counts as absent", R"({"yaw": 1e39})", away_view()},
      {"yaw -1e39 counts as absent", R"({"yaw": -1e39, "distance": 2})",
       with(away_view(), [](OrbitView& v) { v.distance = 2.0f; })},
      {"a target's other elements are skipped", R"({"target": [1, "x", 2.5, null, -3]})",
       with(away_view(), [](OrbitView& v) { v.target = {1.0f, 2.5f, -3.0f}; })},
      {"a target of another kind counts as absent", R"({"target": "1, 2, 3"})", away_view()},
      {"home, then yaw 0 from it", R"({"yaw": 0, "home": true})", with(home, [](OrbitView& v) { v.yaw = 0.0f; })},
      {"home false keeps the view", R"({"home": false})", away_view()},
      {"numbers written as texts count as absent", R"({"pitch": "10", "distance": "2"})", away_view()},
  };
  for (const auto& c : cases) {
    // Every case starts from the same view, so a clamp or a skipped value can't carry over into
    // the next one. Pitch 120 degrees is about 2.094 rad and ends at 1.5, while yaw 720 becomes
    // about 12.566 rad with no wrapping.
    app.preview.view.camera.live = away_view();
    const int repaints = ctx.repaints;
    EXPECT_EQ(reply_text(call(app, "set_view", c.arguments)), "view updated") << c.rule;
    EXPECT_EQ(app.preview.view.camera.live, c.live) << c.rule;
    EXPECT_EQ(app.preview.view.camera.home, home) << c.rule;
    // A repaint is asked for even when the view ends up unchanged, as with home false or an absent
    // yaw.
    EXPECT_GT(ctx.repaints, repaints) << c.rule;
  }
}

TEST(SetView, TabShadingAndTexture) {
  testkit::HeadlessApp fixture(options_with_host());
  App& app = fixture.app();
  EXPECT_EQ(reply_text(call(app, "set_view", R"({"tab": "inspector"})")), "view updated");
  EXPECT_EQ(app.main_window.side_tab, SideTab::Inspector);
  EXPECT_EQ(reply_text(call(app, "set_view", R"({"tab": "sliders"})")), "view updated");
  EXPECT_EQ(app.main_window.side_tab, SideTab::Body) << "sliders shows the Body tab";

  EXPECT_EQ(reply_text(call(app, "set_view", R"({"shading": "mesh", "texture": true})")), "view updated");
  EXPECT_EQ(app.preview.view.shading, Shading::Mesh);
  // The shading lives in two places, as an enum in the view and as text in the settings, and one
  // call must update both.
  EXPECT_EQ(app.settings.shading, "mesh") << "stored in the settings";
  EXPECT_TRUE(app.preview.view.skin_texture);
  // A value of the wrong kind is ignored rather than refused, so the reply is still a success.
  EXPECT_EQ(reply_text(call(app, "set_view", R"({"texture": "false"})")), "view updated");
  EXPECT_TRUE(app.preview.view.skin_texture) << "a text is no boolean";

  // a refusal after a valid tab: the tab stays switched, the shading and camera untouched
  const OrbitView live = app.preview.view.camera.live;
  // The arguments take effect in turn, tab before shading before camera, so this call is not all
  // or nothing, unlike set_inspector.
  EXPECT_EQ(refusal_text(call(app, "set_view", R"({"tab": "wardrobe", "shading": "wireframe", "yaw": 90})")),
            "unknown shading `wireframe`");
  EXPECT_EQ(app.main_window.side_tab, SideTab::Wardrobe);
  EXPECT_EQ(app.preview.view.shading, Shading::Mesh);
  EXPECT_EQ(app.preview.view.camera.live, live);
}

TEST(SetView, RefusalsLeaveTheViewAsItWas) {
  testkit::HeadlessApp fixture(options_with_host());
  App& app = fixture.app();
  // Moved away from home, so a refusal that reset the camera would show.
  app.preview.view.camera.live = away_view();
  const struct {
    const char* rule;
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {"an unknown tab", R"({"tab": "Body", "yaw": 45})", "unknown tab `Body`"},
      {"an unknown shading", R"({"shading": "Flat"})", "unknown shading `Flat`"},
      {"two numbers and a text", R"({"target": [1, 2, "3"]})", "target takes [x, y, z]"},
      {"four numbers", R"({"target": [1, 2, 3, 4]})", "target takes [x, y, z]"},
      {"an element not finite as an f32 is skipped", R"({"target": [1e39, 0, 0]})", "target takes [x, y, z]"},
  };
  // A target must have exactly three numbers left once the other elements are skipped: [1, 2, "3"]
  // leaves two, and 1e39 is dropped because it overflows an f32. Tab and shading names are
  // case-sensitive.
  for (const auto& c : cases) {
    const std::string before = testkit::app_probe(app);
    EXPECT_EQ(refusal_text(call(app, "set_view", c.arguments)), c.refusal) << c.rule;
    // The probe is compared as a whole, and the live camera is then checked on its own.
    EXPECT_EQ(testkit::app_probe(app), before) << c.rule;
    EXPECT_EQ(app.preview.view.camera.live, away_view()) << c.rule;
  }
}

// [SECTION] set_inspector

TEST(SetInspectorWithoutABody, IsRefused) {
  testkit::HeadlessApp fixture(options_with_host());
  App& app = fixture.app();
  const std::string before = testkit::app_probe(app);
  // The pick is well formed, so the refusal comes from the missing body and not from the argument.
  EXPECT_EQ(refusal_text(call(app, "set_inspector", R"({"pick": [0, 1]})")), "load a body first");
  EXPECT_EQ(testkit::app_probe(app), before);
}

// Runs the set_inspector tests on one app with a loaded body. The body is loaded once for the
// suite, and SetUp puts back the Inspector state and the side tab before each test, so tests must
// not rely on what an earlier one left. Other app state carries over.
class SetInspector : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new testkit::HeadlessApp(options_with_host());
    App& app = fixture_->app();
    bodies::load_body(app, app.body_list.entries.at(0));
    // The load finishes through the app's jobs, so the pump has to run until idle before the
    // loaded body is checked.
    ASSERT_TRUE(fixture_->pump_until_idle());
    ASSERT_TRUE(app.shaping.loaded) << app.tasks.status.text;
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  void SetUp() override {
    // Stops the test here, since app() dereferences the pointer unchecked.
    ASSERT_NE(fixture_, nullptr);
    app().body_list.inspector = bodies::InspectorState{};
    app().main_window.side_tab = SideTab::Body;
  }
  App& app() { return fixture_->app(); }
  mcp::ToolReply set_inspector(std::string_view arguments) { return call(app(), "set_inspector", arguments); }

  static testkit::HeadlessApp* fixture_;
};

testkit::HeadlessApp* SetInspector::fixture_ = nullptr;

TEST_F(SetInspector, APickShowsTheInspectorTabAndTheAnswerIsItsState) {
  const std::string text = reply_text(set_inspector(R"({"pick": [0, 1], "center_on_pick": true})"));
  ASSERT_TRUE(Json::accept(text)) << text;
  EXPECT_EQ(app().main_window.side_tab, SideTab::Inspector);
  // The pair is submesh first, then vertex, in the order of the JSON array.
  EXPECT_EQ(app().body_list.inspector.pick, (bodies::VertexRef{0, 1}));
  // Comparing with get_state ties the reply to the state an agent would read next, so the two
  // can't drift apart.
  EXPECT_EQ(Json::parse(text), agent::get_state_json(app())["inspector"]);

  // Neither the tab from SetUp nor the one a pick opens, so either kind of unwanted switch would
  // show.
  app().main_window.side_tab = SideTab::Wardrobe;
  EXPECT_TRUE(Json::accept(reply_text(set_inspector(R"({"show_weights": false})"))));
  EXPECT_EQ(app().main_window.side_tab, SideTab::Wardrobe) << "no pick: the tab stays";
  EXPECT_FALSE(app().body_list.inspector.show_weights);
}

TEST_F(SetInspector, SizesHalfAndFalloff) {
  const bodies::InspectorState start = app().body_list.inspector;
  // Three numbers remain after "x" is skipped, so half is accepted, and the falloff that is too
  // large for an f32 does not make the call fail.
  ASSERT_TRUE(Json::accept(reply_text(set_inspector(R"({"half": [0.2, "x", 0.05, 0.3], "falloff": 1e39})"))));
  EXPECT_EQ(app().body_list.inspector.half, (std::array<float, 3>{0.2f, 0.05f, 0.3f})) << "other elements are skipped";
  EXPECT_EQ(app().body_list.inspector.falloff, start.falloff) << "a falloff not finite as an f32 counts as absent";
  ASSERT_TRUE(Json::accept(reply_text(set_inspector(R"({"falloff": -1, "shape": "box"})"))));
  EXPECT_EQ(app().body_list.inspector.falloff, 0.0f) << "kept at least 0";
  EXPECT_EQ(app().body_list.inspector.shape, bodies::InspectorShape::Box);
  // JSON has no number for infinity, so an infinite falloff could not be reported as one.
  EXPECT_TRUE(std::isfinite(agent::get_state_json(app())["inspector"]["falloff"].get<double>()));
}

TEST_F(SetInspector, EveryArgumentIsCheckedBeforeAnyChange) {
  // Several cases put a valid radius or pick beside the bad argument, so a tool that applied
  // values while still reading them would leave a trace.
  const struct {
    const char* rule;
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {"a vertex of another kind", R"({"radius": 0.3, "pick": [0, "a"]})", "vertex must be an integer"},
      {"a pick of one element", R"({"pick": [0]})", "`pick` takes [submesh, vertex]"},
      {"a fractional submesh in select", R"({"pick": [0, 1], "select": [0.5, 1]})", "submesh must be an integer"},
      {"a shape in other case", R"({"pick": [0, 1], "shape": "Sphere"})", "unknown shape `Sphere`"},
      {"half of two numbers", R"({"pick": [0, 1], "half": [0.1, 0.2]})", "half takes [x, y, z]"},
      {"half with a numeric text", R"({"pick": [0, 1], "half": [0.1, 0.2, "0.3"]})",
       "half takes [x, y, z]"},
  };
  for (const auto& c : cases) {
    const std::string before = testkit::app_probe(app());
    EXPECT_EQ(refusal_text(set_inspector(c.arguments)), c.refusal) << c.rule;
    EXPECT_EQ(testkit::app_probe(app()), before) << c.rule;
    // A pick normally opens the Inspector tab, so staying on Body shows that the valid pick in a
    // refused call was not applied.
    EXPECT_EQ(app().main_window.side_tab, SideTab::Body) << c.rule;
  }
  // These arguments pass the check of their form; the refusal depends on the loaded body, whose
  // submesh 0 has no such vertex. The pick must still be empty afterwards, as SetUp left it.
  EXPECT_EQ(refusal_text(set_inspector(R"({"pick": [0, 4000000]})")), "no vertex 4000000 in submesh 0")
      << "the Inspector's own refusal";
  EXPECT_EQ(app().body_list.inspector.pick, std::nullopt);
}

}  // namespace tvl::app::preview::view_tools_test
