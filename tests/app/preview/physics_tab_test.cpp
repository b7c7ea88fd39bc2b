#include "app/preview/physics_tab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bodies/group_settings.h"
#include "app/preview/model/rig.h"
#include "app/preview/walk.h"
#include "gui/palette.h"
#include "gui/recorder.h"
#include "red4/shared_types.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"
#include "tests/gui/headless.h"

namespace tvl::app::preview::physics_tab_test {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A rig that maps the listed bones, with skin lists when `skins`.
struct RigShape {
  bool hips = true;
  bool left_leg = true;
  bool right_leg = true;
  bool skins = true;
};

// The Physics tab drawn alone in a side-panel-sized headless window over an App without a game,
// with a body installed by hand.
struct Tab {
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{380.0f, 1000.0f}};

  // The hand-made body's walk never loads: the App's teardown must not wait for it.
  ~Tab() { app().shaping.loaded.reset(); }

  App& app() { return headless.app(); }
  void frame() {
    window.frame([&] { show_physics_tab(app()); });
  }
  void load(std::string_view depot_path, RigShape shape = {}) {
    bodies::LoadedBody body;
    body.entry = BodyEntry{"body", std::string(depot_path), std::nullopt};
    RigBinding rig;
    if (shape.hips) rig.bone_joints[bone::kHips] = 0;
    if (shape.left_leg) rig.bone_joints[bone::kLeftUpLeg] = 1;
    if (shape.right_leg) rig.bone_joints[bone::kRightUpLeg] = 2;
    body.rig = rig;
    if (shape.skins) body.skins = std::vector<PrimitiveSkin>{};
    app().shaping.loaded = std::move(body);
  }
  void load_female(RigShape shape = {}) { load(red4::GAME_BODIES.front().depot_path, shape); }
  project::GroupPhysics& female_physics() {
    return bodies::body_group_settings_mut(app(), bodies::BodyGroup::female_v()).physics;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "label" && row.value && !(row.layer && row.layer->order == gui::kLayerTooltip))
        out.push_back(*row.value);
    return out;
  }
  bool shows(std::string_view text) const {
    const std::vector<std::string> all = texts();
    return std::ranges::find(all, text) != all.end();
  }
  const gui::WidgetRow& row(std::string_view label, std::string_view role) const {
    const gui::WidgetRow* found = window.find(label, role);
    if (!found) throw std::runtime_error("no " + std::string(role) + " " + std::string(label));
    return *found;
  }
  const gui::WidgetRow& label_row(std::string_view text) const {
    for (const gui::WidgetRow& r : window.widgets().rows)
      if (r.role == "label" && r.value == text) return r;
    throw std::runtime_error("no label " + std::string(text));
  }
  void request(std::string_view label, std::string_view role, gui::AccessAction action, double value = 0.0) {
    window.context().recorder().queue_request({row(label, role).id, action, value});
  }
  // The tooltip while the pointer rests on `at`.
  std::string hover_at(gui::Vec2 at) {
    window.push(gui::PointerMoved{at});
    frame();
    frame();
    std::string hover;
    for (const gui::WidgetRow& r : window.widgets().rows)
      if (r.layer && r.layer->order == gui::kLayerTooltip && r.value) hover += *r.value + "|";
    window.push(gui::PointerGone{});
    frame();
    return hover;
  }
};

TEST(PhysicsTab, WithoutABodyOnlyTheLoadText) {
  Tab t;
  t.frame();
  EXPECT_EQ(t.texts(), std::vector<std::string>{"Load a body to set its physics."});
  EXPECT_EQ(t.window.widgets().rows.size(), 1u);
  EXPECT_TRUE(t.app().group_settings.empty()) << "no group entry is made without a body";
  EXPECT_EQ(physics_walk_note(t.app()), std::nullopt);
}

TEST(PhysicsTab, TheWalkNoteInTheTablesOrder) {
  const std::string builtin = "The game's walk could not be loaded, so a built-in walk plays: no walk in archive";
  struct Case {
    std::string name;
    RigShape rig;
    bool reduce_motion;
    std::optional<std::string> walk_error;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"a walking body with the game's walk", {}, false, {}, {}},
      {"a walk error plays the built-in walk", {}, false, "no walk in archive", builtin},
      {"reduce motion wins over the walk error", {}, true, "no walk in archive", std::string(kReduceMotionWalkNote)},
      {"reduce motion wins over no skeleton", {.hips = false}, true, {}, std::string(kReduceMotionWalkNote)},
      {"Hips without legs", {.left_leg = false, .right_leg = false}, false, {}, std::string(kNoSkeletonWalkNote)},
      {"one leg is enough", {.left_leg = false}, false, {}, {}},
      {"no skin lists", {.skins = false}, false, "no walk in archive", std::string(kNoSkeletonWalkNote)},
      {"no Hips", {.hips = false}, false, {}, std::string(kNoSkeletonWalkNote)},
  };
  for (const Case& c : cases) {
    Tab t;
    t.load_female(c.rig);
    t.app().settings.reduce_motion = c.reduce_motion;
    t.app().motion.walk.note = c.walk_error;
    EXPECT_EQ(physics_walk_note(t.app()), c.note) << c.name;
    t.frame();
    if (c.note) {
      EXPECT_TRUE(t.shows(*c.note)) << c.name;
      EXPECT_EQ(t.label_row(*c.note).value, c.note) << c.name;
    }
    for (std::string_view other : {std::string_view(kReduceMotionWalkNote), std::string_view(kNoSkeletonWalkNote),
                                   std::string_view(builtin)}) {
      if (other != c.note) {
        EXPECT_FALSE(t.shows(other)) << c.name << ": " << other;
      }
    }
  }
}

TEST(PhysicsTab, TheBuiltinWalkEnvironmentVariableNamesItselfInTheNote) {
  testkit::EnvOverride builtin("TVL_BUILTIN_WALK", "1");
  Tab t;
  t.load_female();
  // As applying a body does under the variable.
  apply_walk_animation(t.app().motion.walk, std::unexpected(std::string("TVL_BUILTIN_WALK is set")));
  t.frame();
  EXPECT_TRUE(t.shows("The game's walk could not be loaded, so a built-in walk plays: TVL_BUILTIN_WALK is set"))
      << ::testing::PrintToString(t.texts());
}

TEST(PhysicsTab, BannerSectionsAndSwitchesInOrder) {
  Tab t;
  t.load_female();
  t.frame();
  t.frame();
  const std::vector<std::string> texts = t.texts();
  ASSERT_GE(texts.size(), 1u);
  EXPECT_EQ(texts.front(), "Female V physics");
  const gui::WidgetRow& physics = t.row("Physics", "disclosuretriangle");
  const gui::WidgetRow& intensity = t.row("Intensity", "disclosuretriangle");
  const gui::WidgetRow& enable = t.row("Enable physics", "checkbox");
  const gui::WidgetRow& cloth = t.row("Enable for Wardrobe", "checkbox");
  EXPECT_LT(t.label_row("Female V physics").rect.max.y, physics.rect.min.y + 0.5f);
  EXPECT_LT(physics.rect.max.y, enable.rect.min.y + 0.5f);
  EXPECT_LT(enable.rect.max.y, cloth.rect.min.y + 0.5f);
  EXPECT_GT(cloth.rect.min.x, enable.rect.min.x) << "Enable for Wardrobe is indented";
  EXPECT_LT(cloth.rect.max.y, intensity.rect.min.y);
  const float breasts = t.row("Breasts", "slider").rect.min.y;
  const float glutes = t.row("Glutes", "slider").rect.min.y;
  const float wardrobe = t.row("Wardrobe", "slider").rect.min.y;
  EXPECT_LT(intensity.rect.max.y, breasts);
  EXPECT_LT(breasts, glutes);
  EXPECT_LT(glutes, wardrobe);
  for (std::string_view label : {"Breasts", "Glutes", "Wardrobe"}) {
    EXPECT_EQ(t.row(label, "slider").range, (std::pair<double, double>{0.0, 2.0})) << label;
    EXPECT_EQ(t.row(label, "spinbutton").value, "1.00") << label;
  }
}

TEST(PhysicsTab, DrawingStoresNoEntryAChangeStoresTheGroupsPhysics) {
  Tab t;
  const std::string_view npc_path = red4::GAME_BODIES.back().depot_path;
  const bodies::BodyGroup npc = bodies::body_group_of(npc_path);
  t.load(npc_path);
  t.app().settings.physics.breasts = 1.5f;  // the defaults come from the settings
  t.frame();
  t.frame();
  EXPECT_FALSE(t.app().group_settings.contains(npc)) << "looking at the tab changes no project";
  EXPECT_EQ(t.row("Breasts", "spinbutton").value, "1.50");
  t.request("Enable physics", "checkbox", gui::AccessAction::Click);
  t.frame();
  ASSERT_TRUE(t.app().group_settings.contains(npc));
  const project::GroupPhysics stored = t.app().group_settings.at(npc).physics;
  EXPECT_TRUE(stored.enabled);
  EXPECT_FLOAT_EQ(stored.breasts, 1.5f);
  EXPECT_FALSE(t.app().group_settings.contains(bodies::BodyGroup::female_v()));
}

TEST(PhysicsTab, TheNpcNoteOnlyForAnNpcGroupWithPhysicsOn) {
  const std::string_view npc_path = red4::GAME_BODIES.back().depot_path;
  const bodies::BodyGroup npc = bodies::body_group_of(npc_path);
  ASSERT_FALSE(npc.is_v());
  struct Case {
    std::string name;
    std::string_view depot_path;
    bool enabled;
    bool note;
  };
  const Case cases[] = {
      {"NPC with physics on", npc_path, true, true},
      {"NPC with physics off", npc_path, false, false},
      {"female V with physics on", red4::GAME_BODIES.front().depot_path, true, false},
  };
  for (const Case& c : cases) {
    Tab t;
    t.load(c.depot_path);
    bodies::body_group_settings_mut(t.app(), bodies::body_group_of(c.depot_path)).physics.enabled = c.enabled;
    t.frame();
    EXPECT_EQ(t.shows(kPhysicsNpcNote), c.note) << c.name;
    EXPECT_EQ(physics_npc_note(t.app(), bodies::body_group_of(c.depot_path)).has_value(), c.note) << c.name;
  }
  // Without a stored entry the settings' physics decides.
  Tab t;
  t.app().settings.physics.enabled = true;
  EXPECT_EQ(physics_npc_note(t.app(), npc), std::string(kPhysicsNpcNote));
  EXPECT_EQ(physics_npc_note(t.app(), bodies::BodyGroup::male_v()), std::nullopt);
  t.app().settings.physics.enabled = false;
  EXPECT_EQ(physics_npc_note(t.app(), npc), std::nullopt);
}

TEST(PhysicsTab, TheNpcNoteComesBeforeTheWalkNote) {
  Tab t;
  t.load(red4::GAME_BODIES.back().depot_path, {.hips = false});
  bodies::body_group_settings_mut(t.app(), bodies::body_group_of(red4::GAME_BODIES.back().depot_path)).physics.enabled =
      true;
  t.frame();
  const gui::WidgetRow& npc = t.label_row(kPhysicsNpcNote);
  const gui::WidgetRow& walk = t.label_row(kNoSkeletonWalkNote);
  EXPECT_LT(npc.rect.max.y, walk.rect.min.y) << "the NPC note comes before the walk note";
  EXPECT_LT(t.row("Enable for Wardrobe", "checkbox").rect.max.y, npc.rect.min.y);
}

TEST(PhysicsTab, EnablePhysicsOffDisablesTheRestButShowsTheValuesAndTickingEnablesThemAtOnce) {
  Tab t;
  t.load_female();
  project::GroupPhysics& physics = t.female_physics();
  physics = {.enabled = false, .breasts = 1.2f, .glutes = 0.5f, .wardrobe = 1.8f, .cloth_in_mod = true};
  t.frame();
  EXPECT_TRUE(t.row("Enable physics", "checkbox").enabled);
  EXPECT_FALSE(t.row("Enable for Wardrobe", "checkbox").enabled);
  for (std::string_view label : {"Breasts", "Glutes", "Wardrobe"}) {
    EXPECT_FALSE(t.row(label, "slider").enabled) << label;
    EXPECT_FALSE(t.row(label, "spinbutton").enabled) << label;
  }
  EXPECT_EQ(t.row("Breasts", "spinbutton").value, "1.20");
  EXPECT_EQ(t.row("Glutes", "spinbutton").value, "0.50");
  EXPECT_EQ(t.row("Wardrobe", "spinbutton").value, "1.80");

  // Ticking it enables the switch and the rows in the same frame.
  t.request("Enable physics", "checkbox", gui::AccessAction::Click);
  t.frame();
  EXPECT_TRUE(t.female_physics().enabled);
  EXPECT_TRUE(t.row("Enable for Wardrobe", "checkbox").enabled);
  for (std::string_view label : {"Breasts", "Glutes", "Wardrobe"}) EXPECT_TRUE(t.row(label, "slider").enabled) << label;

  // "Enable for Wardrobe" off disables only the Wardrobe row.
  t.request("Enable for Wardrobe", "checkbox", gui::AccessAction::Click);
  t.frame();
  EXPECT_FALSE(t.female_physics().cloth_in_mod);
  t.frame();
  EXPECT_TRUE(t.row("Breasts", "slider").enabled);
  EXPECT_TRUE(t.row("Glutes", "slider").enabled);
  EXPECT_FALSE(t.row("Wardrobe", "slider").enabled);
  EXPECT_FALSE(t.row("Wardrobe", "spinbutton").enabled);
}

TEST(PhysicsTab, TheMovedMarkAndADoubleClickReset) {
  Tab t;
  t.load_female();
  t.female_physics() = {.enabled = true, .breasts = 1.0f, .glutes = 1.00005f};
  t.frame();
  const gui::Palette p = gui::palette();
  EXPECT_TRUE(t.shows("Breasts"));
  EXPECT_TRUE(t.shows("Glutes")) << "0.00005 off 1 is not moved";
  EXPECT_FALSE(t.shows("> Breasts"));

  t.female_physics().breasts = 1.2f;
  t.frame();
  EXPECT_TRUE(t.shows("> Breasts"));
  EXPECT_FALSE(t.shows("Breasts"));
  EXPECT_EQ(multiplier_label_color(1.2f), p.yellow);
  EXPECT_EQ(multiplier_label_color(1.0f), p.text);
  EXPECT_EQ(t.hover_at(t.label_row("> Breasts").rect.center()),
            "How much the breasts move (1 is the tuned amount)\n\nDouble-click to reset.|");

  // A double-click on the number box returns it to 1.00 and the label to plain.
  const gui::Vec2 box = t.row("Breasts", "spinbutton").rect.center();
  t.window.click(box, [&] { show_physics_tab(t.app()); });
  t.window.click(box, [&] { show_physics_tab(t.app()); });
  t.frame();
  EXPECT_FLOAT_EQ(t.female_physics().breasts, 1.0f);
  EXPECT_EQ(t.row("Breasts", "spinbutton").value, "1.00");
  EXPECT_TRUE(t.shows("Breasts"));
  EXPECT_FALSE(t.shows("> Breasts"));
}

TEST(PhysicsTab, MultipliersAreClampedAfterAChangeAndInfinityBecomesOne) {
  const struct {
    float value;
    float stored;
  } cases[] = {{3.0f, 2.0f}, {-1.0f, 0.0f}, {kInf, 1.0f}, {-kInf, 1.0f}, {std::nanf(""), 1.0f}, {0.7f, 0.7f}};
  for (const auto& c : cases) EXPECT_EQ(clamped_physics_multiplier(c.value), c.stored) << c.value;

  Tab t;
  t.load_female();
  t.female_physics() = {.enabled = true};
  t.frame();
  // A multiplier typed as 3 stores 2.
  t.request("Breasts", "spinbutton", gui::AccessAction::SetValue, 3.0);
  t.frame();
  EXPECT_FLOAT_EQ(t.female_physics().breasts, 2.0f);

  // +inf as a project may hold it becomes 1 once any control changes.
  t.female_physics().glutes = kInf;
  t.female_physics().wardrobe = kInf;
  t.frame();
  t.request("Enable for Wardrobe", "checkbox", gui::AccessAction::Click);
  t.frame();
  EXPECT_TRUE(t.female_physics().cloth_in_mod);
  EXPECT_FLOAT_EQ(t.female_physics().glutes, 1.0f);
  EXPECT_FLOAT_EQ(t.female_physics().wardrobe, 1.0f);
  EXPECT_FLOAT_EQ(t.female_physics().breasts, 2.0f);
}

TEST(PhysicsTab, TheDebugLineOnlyOnARealChange) {
  testkit::LogCapture log("debug");
  Tab t;
  t.load_female();
  t.female_physics() = {.enabled = true};
  t.frame();
  t.frame();
  EXPECT_TRUE(log.messages(kPhysicsLogTarget).empty()) << "drawing alone logs nothing";

  // Setting the value it already has reports no change.
  t.request("Glutes", "spinbutton", gui::AccessAction::SetValue, 1.0);
  t.frame();
  EXPECT_TRUE(log.messages(kPhysicsLogTarget).empty());

  t.request("Glutes", "spinbutton", gui::AccessAction::SetValue, 1.5);
  t.frame();
  project::GroupPhysics expected{.enabled = true, .glutes = 1.5f};
  EXPECT_EQ(log.messages(kPhysicsLogTarget),
            std::vector<std::string>{"physics of Female V: " + project::group_physics_debug_text(expected)});

  // A typed value above the range that ends at the value already held: no second line.
  t.female_physics().glutes = 2.0f;
  t.frame();
  t.request("Glutes", "spinbutton", gui::AccessAction::SetValue, 5.0);
  t.frame();
  EXPECT_EQ(log.messages(kPhysicsLogTarget).size(), 1u);
}

}  // namespace tvl::app::preview::physics_tab_test
