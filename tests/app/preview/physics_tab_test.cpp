/*
 * Draws the Physics tab without a real window and checks its texts, its controls and the group
 * physics it stores. Tab puts a hand-made body into an App that has no game, and each frame draws
 * the tab and records its widgets as rows, which the tests then look up by label and role.
 * Requests and pointer events are queued and take effect in a later frame, so a test has to draw
 * once before it can find a widget and again after an input. Rows does the same for two single
 * rows with plain fields instead of an App, which shows the changed flag frame by frame.
 */
#include "app/preview/physics_tab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/render/rig.h"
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
  // The defaults describe a body that can walk. `skins` is separate from the bones because the
  // walk note also asks for skin lists, even when the rig is complete.
  bool hips = true;
  bool left_leg = true;
  bool right_leg = true;
  bool skins = true;
};

// The Physics tab drawn alone in a side-panel-sized headless window over an App without a game,
// with a body installed by hand.
struct Tab {
  // The order of these members matters: `headless` is built from `ctx`, so `ctx` has to be
  // declared before it, and it is destroyed after it.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window{{380.0f, 1000.0f}};

  // The hand-made body's walk never loads: the App's teardown must not wait for it.
  ~Tab() { app().shaping.loaded.reset(); }

  App& app() { return headless.app(); }
  void frame() {
    window.frame([&] { show_physics_tab(app()); });
  }
  // Replaces the loaded body. The depot path decides which group the tab shows, and the shape
  // decides whether the body can walk.
  void load(std::string_view depot_path, RigShape shape = {}) {
    bodies::LoadedBody body;
    body.entry = BodyEntry{"body", std::string(depot_path), std::nullopt};
    RigBinding rig;
    if (shape.hips) rig.bone_joints[bone::kHips] = 0;
    if (shape.left_leg) rig.bone_joints[bone::kLeftUpLeg] = 1;
    if (shape.right_leg) rig.bone_joints[bone::kRightUpLeg] = 2;
    body.rig = rig;
    // An empty list is enough: the walk note asks whether skin lists are there, and leaving the
    // optional unset stands for a body without them.
    if (shape.skins) body.skins = std::vector<PrimitiveSkin>{};
    app().shaping.loaded = std::move(body);
  }
  void load_female(RigShape shape = {}) { load(red4::GAME_BODIES.front().depot_path, shape); }
  // Asking for it creates the female V entry if there is none, so a test that checks for no entry
  // must not call it first.
  project::GroupPhysics& female_physics() {
    return bodies::body_group_settings_mut(app(), bodies::BodyGroup::female_v()).physics;
  }

  // Label texts in the order they were recorded, which is why the banner can be read as the first
  // one. Tooltip rows are left out so that an open hover text does not count as part of the tab.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "label" && row.value && !(row.layer && row.layer->order == gui::kLayerTooltip))
        out.push_back(*row.value);
    return out;
  }
  // Compares whole texts, so "Breasts" is not found when the label reads "> Breasts". The marked
  // and unmarked labels can be told apart this way.
  bool shows(std::string_view text) const {
    // texts() returns a new vector on each call, so it is kept here for the search and the end
    // check to use the same one.
    const std::vector<std::string> all = texts();
    return std::ranges::find(all, text) != all.end();
  }
  const gui::WidgetRow& row(std::string_view label, std::string_view role) const {
    const gui::WidgetRow* found = window.find(label, role);
    // Throws because a function that returns a reference cannot use a fatal gtest assertion. The
    // test fails with the name of the missing widget instead of reading through a null pointer.
    if (!found) throw std::runtime_error("no " + std::string(role) + " " + std::string(label));
    return *found;
  }
  // Finds a label by its exact text, for tests that need its position.
  const gui::WidgetRow& label_row(std::string_view text) const {
    for (const gui::WidgetRow& r : window.widgets().rows)
      if (r.role == "label" && r.value == text) return r;
    throw std::runtime_error("no label " + std::string(text));
  }
  // The request is addressed by the widget's id, which is looked up in the last drawn frame.
  // Nothing changes until the next frame() draws the tab and the widget answers the request.
  void request(std::string_view label, std::string_view role, gui::AccessAction action, double value = 0.0) {
    window.context().recorder().queue_request({row(label, role).id, action, value});
  }
  // The tooltip while the pointer rests on `at`.
  std::string hover_at(gui::Vec2 at) {
    // Two frames are drawn after the pointer arrives and before the tooltip rows are read. Each
    // row's text is followed by "|", so a hover made of one row ends with a single bar in the
    // expected strings.
    window.push(gui::PointerMoved{at});
    frame();
    frame();
    std::string hover;
    for (const gui::WidgetRow& r : window.widgets().rows)
      if (r.layer && r.layer->order == gui::kLayerTooltip && r.value) hover += *r.value + "|";
    // Takes the pointer away and draws once more, so the rows read after this call come from a
    // frame without the hover.
    window.push(gui::PointerGone{});
    frame();
    return hover;
  }
};

TEST(PhysicsTab, WithoutABodyOnlyTheLoadText) {
  Tab t;
  t.frame();
  EXPECT_EQ(t.texts(), std::vector<std::string>{"Load a body to set its physics."});
  // The text is the only widget of any kind, so no switch or slider is drawn that would have no
  // group to change.
  EXPECT_EQ(t.window.widgets().rows.size(), 1u);
  EXPECT_TRUE(t.app().body_list.group_settings.empty()) << "no group entry is made without a body";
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
  // The order of precedence is reduce motion, then the missing skeleton, then the failed walk. The
  // case without skin lists also has a walk error and still shows the skeleton note, and without
  // any of the three there is no note.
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
    // Set directly in the motion state, as the result of a failed load would be.
    t.app().preview.motion.walk.note = c.walk_error;
    EXPECT_EQ(physics_walk_note(t.app()), c.note) << c.name;
    t.frame();
    if (c.note) {
      EXPECT_TRUE(t.shows(*c.note)) << c.name;
      EXPECT_EQ(t.label_row(*c.note).value, c.note) << c.name;
    }
    // No second reason may be shown beside the winning one. In cases without a note nothing is
    // skipped, since an empty optional differs from each text, so all three have to be absent.
    for (std::string_view other : {std::string_view(kReduceMotionWalkNote), std::string_view(kNoSkeletonWalkNote),
                                   std::string_view(builtin)}) {
      if (other != c.note) {
        EXPECT_FALSE(t.shows(other)) << c.name << ": " << other;
      }
    }
  }
}

TEST(PhysicsTab, TheBuiltinWalkEnvironmentVariableNamesItselfInTheNote) {
  // Declared before the Tab, so the variable is set while the App is built and the override is
  // destroyed after the App.
  testkit::EnvOverride builtin("TVL_BUILTIN_WALK", "1");
  Tab t;
  t.load_female();
  // As applying a body does under the variable.
  apply_walk_animation(t.app().preview.motion.walk, std::unexpected(std::string("TVL_BUILTIN_WALK is set")));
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
  // Guards the front() below, which must not be called on an empty list.
  ASSERT_GE(texts.size(), 1u);
  EXPECT_EQ(texts.front(), "Female V physics");
  const gui::WidgetRow& physics = t.row("Physics", "disclosuretriangle");
  const gui::WidgetRow& intensity = t.row("Intensity", "disclosuretriangle");
  const gui::WidgetRow& enable = t.row("Enable physics", "checkbox");
  const gui::WidgetRow& cloth = t.row("Enable for Wardrobe", "checkbox");
  // The vertical checks compare the bottom of one widget with the top of the next. The added 0.5
  // allows neighbours that touch to overlap by a rounding error.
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
    // The slider's range equals the limits the multipliers are clamped to, so dragging cannot ask
    // for a value that would be changed afterwards.
    EXPECT_EQ(t.row(label, "slider").range, (std::pair<double, double>{0.0, 2.0})) << label;
    EXPECT_EQ(t.row(label, "spinbutton").value, "1.00") << label;
  }
}

TEST(PhysicsTab, TheBannerOfAnImportedBodyReplacingAnNpcBodyIsTheNpcGroups) {
  Tab t;
  const red4::GameBody& npc = red4::GAME_BODIES.back();
  t.load(npc.depot_path);
  // Only the entry is replaced: the name and the import folder are new while the depot path stays
  // that of the NPC body. The banner follows the depot path, so it shows the game body's label and
  // not "My import".
  t.app().shaping.loaded->entry = BodyEntry{"My import", std::string(npc.depot_path), "/imports/my_import"};
  t.frame();
  const std::string heading = std::string(npc.label) + " physics";
  EXPECT_EQ(t.texts().front(), heading);
  EXPECT_EQ(t.hover_at(t.label_row(heading).rect.center()),
            "Every NPC that wears this game body (or an imported body that replaces it) changes with it.|");
}

TEST(PhysicsTab, DrawingStoresNoEntryAChangeStoresTheGroupsPhysics) {
  Tab t;
  const std::string_view npc_path = red4::GAME_BODIES.back().depot_path;
  const bodies::BodyGroup npc = bodies::body_group_of(npc_path);
  t.load(npc_path);
  // Differs from the usual 1 so that the number box shows where its value came from while the
  // group has no entry of its own.
  t.app().settings.physics.breasts = 1.5f;  // the defaults come from the settings
  t.frame();
  t.frame();
  EXPECT_FALSE(t.app().body_list.group_settings.contains(npc)) << "looking at the tab changes no project";
  EXPECT_EQ(t.row("Breasts", "spinbutton").value, "1.50");
  t.request("Enable physics", "checkbox", gui::AccessAction::Click);
  t.frame();
  ASSERT_TRUE(t.app().body_list.group_settings.contains(npc));
  // Only the switch was clicked, yet the new entry holds the 1.5 from the settings too: the first
  // change stores the whole set of values that was on show.
  const project::GroupPhysics stored = t.app().body_list.group_settings.at(npc).physics;
  EXPECT_TRUE(stored.enabled);
  EXPECT_FLOAT_EQ(stored.breasts, 1.5f);
  EXPECT_FALSE(t.app().body_list.group_settings.contains(bodies::BodyGroup::female_v()));
}

TEST(PhysicsTab, TheNpcNoteOnlyForAnNpcGroupWithPhysicsOn) {
  const std::string_view npc_path = red4::GAME_BODIES.back().depot_path;
  const bodies::BodyGroup npc = bodies::body_group_of(npc_path);
  // The cases below make sense only if the last game body really belongs to an NPC group, so the
  // test stops here if the table's order changes.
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
  // This Tab has no body and no entries, and the group is passed in directly. The App's own switch
  // therefore decides, though male V still gets no note.
  t.app().settings.physics.enabled = true;
  EXPECT_EQ(physics_npc_note(t.app(), npc), std::string(kPhysicsNpcNote));
  EXPECT_EQ(physics_npc_note(t.app(), bodies::BodyGroup::male_v()), std::nullopt);
  t.app().settings.physics.enabled = false;
  EXPECT_EQ(physics_npc_note(t.app(), npc), std::nullopt);
}

TEST(PhysicsTab, TheNpcNoteComesBeforeTheWalkNote) {
  Tab t;
  // A rig without Hips brings up the skeleton note and physics on brings up the NPC note, so both
  // are drawn in one frame and their order can be measured.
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
  // All three multipliers differ from 1, so the greyed-out rows prove that they show the stored
  // values and not defaults.
  physics = {.enabled = false, .breasts = 1.2f, .glutes = 0.5f, .wardrobe = 1.8f, .cloth_in_mod = true};
  t.frame();
  // The main switch has to stay usable while it is off, or physics could not be turned on again.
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
  // The switch changed during the previous frame; the Wardrobe row is checked after one more.
  t.frame();
  EXPECT_TRUE(t.row("Breasts", "slider").enabled);
  EXPECT_TRUE(t.row("Glutes", "slider").enabled);
  EXPECT_FALSE(t.row("Wardrobe", "slider").enabled);
  EXPECT_FALSE(t.row("Wardrobe", "spinbutton").enabled);
}

TEST(PhysicsTab, TheMovedMarkAndADoubleClickReset) {
  Tab t;
  t.load_female();
  // 1.00005 lies 0.00005 from 1, within the 0.0001 allowed, so Glutes counts as unmoved although
  // it is not exactly 1.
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
  // click() is given the drawing code because it draws its own frames. Two clicks at the same
  // point with no other frame between them count as a double-click.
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
  // Finite values go to the nearer end of 0 to 2. Infinities and NaN become 1, so a broken value
  // falls back to the tuned amount and not to an extreme.
  for (const auto& c : cases) EXPECT_EQ(clamped_physics_multiplier(c.value), c.stored) << c.value;

  Tab t;
  t.load_female();
  // The two fields not named here, glutes and wardrobe, take their default of 1 from the
  // assignment, like breasts.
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
  // The click touches just one switch, but a change normalises all three multipliers: both
  // infinities turn into 1 while the 2 stored earlier is in range and stays.
  t.request("Enable for Wardrobe", "checkbox", gui::AccessAction::Click);
  t.frame();
  EXPECT_TRUE(t.female_physics().cloth_in_mod);
  EXPECT_FLOAT_EQ(t.female_physics().glutes, 1.0f);
  EXPECT_FLOAT_EQ(t.female_physics().wardrobe, 1.0f);
  EXPECT_FLOAT_EQ(t.female_physics().breasts, 2.0f);
}

TEST(PhysicsTab, TheDebugLineOnlyOnARealChange) {
  // Captures from debug level up, and before the Tab exists, so lines from the first frame would
  // be seen as well.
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
  // The expected line is built with the same text function as the real one, so the test fixes the
  // prefix and the values but not the layout.
  project::GroupPhysics expected{.enabled = true, .glutes = 1.5f};
  EXPECT_EQ(log.messages(kPhysicsLogTarget),
            std::vector<std::string>{"physics of Female V: " + project::group_physics_debug_text(expected)});

  // A typed value above the range that ends at the value already held: no second line.
  t.female_physics().glutes = 2.0f;
  t.frame();
  // 5 is clamped to 2, which is already stored, so the value before and after the frame is equal
  // and the count stays at one. Writing 2 directly into the entry above logged nothing either.
  t.request("Glutes", "spinbutton", gui::AccessAction::SetValue, 5.0);
  t.frame();
  EXPECT_EQ(log.messages(kPhysicsLogTarget).size(), 1u);
}

// [SECTION] The rows alone

// One Physics row drawn alone in a headless window; `changed` is what the row set in the
// last frame.
struct Rows {
  gui::testing::HeadlessWindow window{{380.0f, 200.0f}};
  bool enabled = true;
  float intensity = 1.0f;
  bool cloth = false;
  bool changed = false;
  // Clears the flag first, so `changed` speaks for the last frame only, and both rows then share
  // it. The lambda holds `this`, so a Rows must not be copied or moved: the copy would still draw
  // into the old object.
  std::function<void()> draw = [this] {
    changed = false;
    intensity_row(enabled, intensity, "Breasts", kBreastsHover, changed);
    enable_for_wardrobe_row(enabled, cloth, changed);
  };

  void frame() { window.frame(draw); }
  // Matching the end of the text finds the label whether or not it has the "> " mark, and the
  // result shows which of the two it was.
  std::string label() const {
    for (const gui::WidgetRow& r : window.widgets().rows)
      if (r.role == "label" && r.value && r.value->ends_with("Breasts")) return *r.value;
    return {};
  }
  // Needs an earlier frame in which the widget was drawn, because find() returns a null pointer
  // when nothing matches.
  gui::Vec2 at(std::string_view label, std::string_view role) const { return window.find(label, role)->rect.center(); }
  // A press and a release at `p`, one frame each; whether either frame set `changed`.
  bool click(gui::Vec2 p) {
    window.push(gui::PointerMoved{p});
    frame();
    window.push(gui::PointerButtonEvent{p, gui::PointerButton::Left, true, {}});
    frame();
    // Saved now because drawing the release frame clears the flag, and a change made by the press
    // would be lost.
    bool any = changed;
    window.push(gui::PointerButtonEvent{p, gui::PointerButton::Left, false, {}});
    frame();
    return any || changed;
  }
};

TEST(IntensityRow, TheLabelMarksAValueOffOneByMoreThanATenThousandth) {
  const gui::Palette p = gui::palette();
  const struct {
    float value;
    std::string_view label;
    gui::Color color;
  } cases[] = {
      {1.0f, "Breasts", p.text},        {1.00005f, "Breasts", p.text},    {0.99995f, "Breasts", p.text},
      {1.0002f, "> Breasts", p.yellow}, {0.9998f, "> Breasts", p.yellow}, {0.0f, "> Breasts", p.yellow},
      {2.0f, "> Breasts", p.yellow},
  };
  Rows r;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The text and colour functions are tested directly and then again through the drawn row.
    // 1.0002 is 0.0002 from 1 and gets the mark, while 0.99995 is 0.00005 away and stays plain.
    EXPECT_EQ(intensity_label_text(c.value, "Breasts"), c.label);
    EXPECT_EQ(multiplier_label_color(c.value), c.color);
    r.intensity = c.value;
    r.frame();
    EXPECT_EQ(r.label(), c.label);
    EXPECT_FALSE(r.changed) << "drawing alone changes nothing";
  }
  // Fixes the two palette colours, since the comparisons above would still pass if both sides
  // changed together.
  EXPECT_EQ(p.yellow, gui::Color::rgb(252, 238, 10));
  EXPECT_EQ(p.text, gui::Color::rgb(221, 232, 238));
}

TEST(IntensityRow, ADoubleClickResetsToOneAndTheLabelTurnsPlainInThatFrame) {
  // The slider and the number box reset separately, so each role gets its own run with a new
  // window.
  for (const std::string_view role : {"slider", "spinbutton"}) {
    SCOPED_TRACE(role);
    Rows r;
    r.intensity = 1.6f;
    r.frame();
    EXPECT_EQ(r.label(), "> Breasts");
    // Off the rail's middle: the first click moves the value away from 1.
    const gui::Rect rect = r.window.find("Breasts", role)->rect;
    const gui::Vec2 p{rect.min.x + rect.width() * 0.25f, rect.center().y};
    // The result is not checked, because what a single click does differs between the slider and
    // the number box. It is needed as the first half of the double-click.
    r.click(p);
    // The second press is the double-click: the reset, the flag and the plain label together.
    r.window.push(gui::PointerButtonEvent{p, gui::PointerButton::Left, true, {}});
    r.frame();
    EXPECT_FLOAT_EQ(r.intensity, 1.0f);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.label(), "Breasts");
    r.window.push(gui::PointerButtonEvent{p, gui::PointerButton::Left, false, {}});
    // The pointer still rests a quarter of the way along the widget. Letting go there must not set
    // the value for that spot after the reset.
    r.frame();
    EXPECT_FLOAT_EQ(r.intensity, 1.0f);
  }
}

TEST(PhysicsRows, ADisabledRowShowsItsValueAndReactsToNothing) {
  Rows r;
  r.enabled = false;
  // Away from 1, so the disabled row still has to show both the number and the mark.
  r.intensity = 1.5f;
  r.frame();
  EXPECT_EQ(r.window.find("Breasts", "spinbutton")->value, "1.50");
  EXPECT_EQ(r.label(), "> Breasts");
  bool any = false;
  // Clicks and double-clicks on the rail, the number box and the switch.
  for (int i = 0; i < 2; ++i) {
    // Two rounds, so the disabled rail and box get more than one click each. Results are gathered
    // in `any`, as one flag set in any of these clicks is enough to fail.
    any |= r.click(r.at("Breasts", "slider"));
    any |= r.click(r.at("Breasts", "spinbutton"));
  }
  any |= r.click(r.at("Enable for Wardrobe", "checkbox"));
  // A drag along the rail.
  const gui::Rect rail = r.window.find("Breasts", "slider")->rect;
  r.window.push(gui::PointerButtonEvent{{rail.min.x + 5.0f, rail.center().y}, gui::PointerButton::Left, true, {}});
  r.frame();
  // Moves the held pointer close to the rail's right end, where an enabled slider would come near
  // 2.
  r.window.push(gui::PointerMoved{{rail.max.x - 5.0f, rail.center().y}});
  r.frame();
  any |= r.changed;
  r.window.push(gui::PointerButtonEvent{{rail.max.x - 5.0f, rail.center().y}, gui::PointerButton::Left, false, {}});
  r.frame();
  // Typing, and agents' requests.
  r.window.push(gui::TextEvent{"0"});
  // If the earlier clicks had given the number box the focus, this text followed by Enter would
  // store 0.
  r.frame();
  r.window.push(gui::KeyEvent{gui::Key::Enter, true, false, {}});
  r.frame();
  r.window.push(gui::KeyEvent{gui::Key::Enter, false, false, {}});
  r.frame();
  // Requests reach a widget by id without any pointer, so being disabled has to stop them
  // separately from clicks.
  r.window.context().recorder().queue_request({r.window.find("Breasts", "slider")->id, gui::AccessAction::SetValue, 0.5});
  r.window.context().recorder().queue_request(
      {r.window.find("Enable for Wardrobe", "checkbox")->id, gui::AccessAction::Click, 0.0});
  r.frame();
  any |= r.changed;
  EXPECT_FALSE(any);
  // The stored values are compared too, since the flag was not read after every frame above and a
  // silent change would slip through.
  EXPECT_FLOAT_EQ(r.intensity, 1.5f);
  EXPECT_FALSE(r.cloth);
  EXPECT_EQ(r.label(), "> Breasts");
  EXPECT_FALSE(r.window.find("Enable for Wardrobe", "checkbox")->enabled);

  // Enabled, the same click on the switch toggles it and sets the flag.
  r.enabled = true;
  r.frame();
  // Shows that the click really lands on the switch, so the silence before came from the row being
  // disabled and not from a missed position.
  EXPECT_TRUE(r.click(r.at("Enable for Wardrobe", "checkbox")));
  EXPECT_TRUE(r.cloth);
}

TEST(PhysicsRows, EnableForWardrobeHover) {
  Rows r;
  r.frame();
  r.window.push(gui::PointerMoved{r.at("Enable for Wardrobe", "checkbox")});
  // As in Tab::hover_at, two frames are drawn with the pointer in place before the tooltip is
  // read.
  r.frame();
  r.frame();
  // Keeps the last tooltip row that has a text. The full explanation is expected in that one row,
  // without the joining bar the Tab helper adds.
  std::string hover;
  for (const gui::WidgetRow& row : r.window.widgets().rows)
    if (row.layer && row.layer->order == gui::kLayerTooltip && row.value) hover = *row.value;
  EXPECT_EQ(hover,
            "The refit garments' loose parts (skirts, coat tails, dresses) swing and lag: in the preview, and in game "
            "through dangle bones Deploy and Export add. Needs Refit wardrobe (Wardrobe tab); tight garments and "
            "garments with physics of their own are left alone.");
}

}  // namespace tvl::app::preview::physics_tab_test
