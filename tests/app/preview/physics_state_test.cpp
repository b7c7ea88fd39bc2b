// The physics object agents read and the set_physics tool: key order, the group physics shown
// against the group changed, the multipliers' normalising, the walk's weights and sources, and
// which rigs can walk.
#include "app/preview/physics_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/bodies/groups.h"
#include "app/render/rig.h"
#include "app/preview/physics_tab.h"
#include "app/project/fingerprint.h"
#include "red4/shared_types.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::preview::physics_state_test {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The rig bones a hand-made body maps.
struct RigBones {
  // Each bone starts out mapped, so a case writes just what it takes away: RigBones{.hips = false}
  // is a rig with both upper legs and no Hips.
  bool hips = true;
  bool left_leg = true;
  bool right_leg = true;
};

// Depends on the table's order: the first game body has to belong to the female_v group, as the
// tests compare its group with BodyGroup::female_v().
const std::string& female_path() {
  static const std::string path(red4::GAME_BODIES.front().depot_path);
  return path;
}
// The last table entry has to belong to an NPC group. If a V body were put at the end, the build
// note test and the tool tests would lose their subject.
const std::string& npc_path() {
  static const std::string path(red4::GAME_BODIES.back().depot_path);
  return path;
}
// The id is worked out from the path with the same functions the app uses, so the tests do not fix
// its text.
std::string npc_id() { return bodies::body_group_id(bodies::body_group_of(npc_path())); }

// Installs a body by hand: the rig maps the listed bones (no rig at all without `bones`); no
// skin lists, which the walk needs but the snapshot's `can_walk` does not look at.
void load_body(App& app, const std::string& depot_path, std::optional<RigBones> bones = RigBones{}) {
  bodies::LoadedBody body;
  body.entry = BodyEntry{"body", depot_path, std::nullopt};
  if (bones) {
    RigBinding rig;
    // A bone left out gets no entry in bone_joints at all, rather than an entry with an invalid
    // joint. The numbers 0 to 2 just keep the joints apart.
    if (bones->hips) rig.bone_joints[bone::kHips] = 0;
    if (bones->left_leg) rig.bone_joints[bone::kLeftUpLeg] = 1;
    if (bones->right_leg) rig.bone_joints[bone::kRightUpLeg] = 2;
    body.rig = rig;
  }
  // Put straight into the App's state, without any loading step, and replacing a body that was
  // there before.
  app.shaping.loaded = std::move(body);
}

// Lists the keys in the order the object iterates them. The expected lists are not alphabetical,
// so comparing against them also checks that the Json type keeps the order in which the keys were
// added.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Goes through the dispatcher by tool name, so the answer is the reply text parsed again, unlike
// the tests that call set_physics_from_args directly. A reply that is not JSON makes the parse
// throw and fails the test.
Json physics_answer(App& app, const Json& arguments) {
  return Json::parse(testkit::reply_text(agent::run_tool(app, "set_physics", arguments)));
}

// Used for the snapshot and for the tool's answer, which has the same keys first and then
// set_group and set.
const std::vector<std::string> kPhysicsKeys = {"group",      "enabled", "breasts", "glutes",   "wardrobe", "cloth_in_mod",
                                               "build_note", "walking", "blend",   "can_walk", "walk"};
const std::vector<std::string> kWalkKeys = {"source", "clip", "cycle", "note", "mix"};

TEST(PhysicsState, WithoutABodyTheAppsOwnValuesNormalisedAndNoGroup) {
  App app;
  // Each multiplier takes another path: 5 is above the range and is shown as 2, NaN becomes 1, and
  // 0.3 is in range and stays.
  app.settings.physics = {.enabled = true, .breasts = 5.0f, .glutes = kNaN, .wardrobe = 0.3f, .cloth_in_mod = true};
  const Json state = physics_state_json(app);
  EXPECT_EQ(keys_of(state), kPhysicsKeys);
  EXPECT_EQ(keys_of(state["walk"]), kWalkKeys);
  // 0.3f widened to a double is 0.30000001192092896, so the expected text spells out that value;
  // plain 0.3 would compare unequal.
  EXPECT_EQ(state, Json::parse(R"({"group": null, "enabled": true, "breasts": 2.0, "glutes": 1.0,
      "wardrobe": 0.30000001192092896, "cloth_in_mod": true, "build_note": null, "walking": false, "blend": 0.0,
      "can_walk": false, "walk": {"source": "loading", "clip": null, "cycle": null, "note": null, "mix": 0.0}})"));
  // Looks at the written text as well, since the comparison above would not notice a serialiser
  // that shortens the number to 0.3.
  EXPECT_NE(dump_compact(state).find("0.30000001192092896"), std::string::npos) << "the f32's own digits";
  EXPECT_TRUE(app.body_list.group_settings.empty()) << "reading makes no entry";
}

TEST(PhysicsState, CanWalkNeedsHipsAndAnUpperLegOfTheLoadedBodysRig) {
  struct Case {
    std::string name;
    std::optional<RigBones> bones;
    bool can_walk;
  };
  // Hips is required and one upper leg of either side is enough. A body without any rig binding
  // answers false like a rig that lacks the bones.
  const Case cases[] = {
      {"Hips and both legs", RigBones{}, true},
      {"Hips and the right leg only", RigBones{.left_leg = false}, true},
      {"Hips and the left leg only", RigBones{.right_leg = false}, true},
      {"both legs without Hips", RigBones{.hips = false}, false},
      {"Hips without legs", RigBones{.left_leg = false, .right_leg = false}, false},
      {"no rig binding", std::nullopt, false},
  };
  for (const Case& c : cases) {
    App app;
    load_body(app, female_path(), c.bones);
    app.settings.reduce_motion = true;  // the rule looks at the rig alone
    EXPECT_EQ(physics_state_json(app)["can_walk"], c.can_walk) << c.name;
  }
}

// The names cross over here: the motion's `weight` is shown as the top-level "blend", while its
// `blend` is shown as "mix" inside "walk". "walking" follows the weight, and 0.999 does not yet
// count as walking while 1.0 does.
TEST(PhysicsState, WalkingAndBlendReadTheFadeInWhileMixIsTheGameWalksShare) {
  struct Case {
    float weight;
    float blend;
    bool walking;
    // Json rather than float because a NaN weight has to be shown as null. The comparison runs on
    // the object itself, before any dump, so physics_state_json has to put the null there.
    Json shown_weight;
    Json mix;
  };
  const Case cases[] = {
      {0.0f, 1.0f, false, 0.0, 1.0},
      {0.999f, 0.25f, false, 0.9990000128746033, 0.25},
      {1.0f, 0.0f, true, 1.0, 0.0},
      {kNaN, 0.5f, false, nullptr, 0.5},
  };
  for (const Case& c : cases) {
    App app;
    app.preview.motion.walk.weight = c.weight;
    app.preview.motion.walk.blend = c.blend;
    const Json state = physics_state_json(app);
    EXPECT_EQ(state["walking"], c.walking) << c.weight;
    EXPECT_EQ(state["blend"], c.shown_weight) << c.weight;
    EXPECT_EQ(state["walk"]["mix"], c.mix) << c.weight;
  }
}

TEST(PhysicsState, TheWalkSourceLoadingBuiltInAndGame) {
  GameWalk game;
  game.label = "walk_0 from wa_corpo_unarmed_locomotion_relaxed.anims";
  // The duration is what comes out as "cycle": 1.1f widened to a double reads 1.100000023841858 in
  // the expected object.
  game.walk.animation.duration = 1.1f;
  struct Case {
    std::string name;
    std::optional<GameWalk> game;
    std::optional<std::string> note;
    Json walk;
  };
  // Two optional values decide the source. With neither a game walk nor a note it is still
  // loading, a note without a game walk means the built-in one plays, and a game walk supplies the
  // clip and the cycle.
  const Case cases[] = {
      {"still loading", std::nullopt, std::nullopt,
       Json::parse(R"({"source": "loading", "clip": null, "cycle": null, "note": null, "mix": 0.0})")},
      {"the load failed", std::nullopt, "no walk in archive",
       Json::parse(R"({"source": "built-in", "clip": null, "cycle": null, "note": "no walk in archive", "mix": 0.0})")},
      {"the game walk loaded", game, std::nullopt,
       Json::parse(R"({"source": "game", "clip": "walk_0 from wa_corpo_unarmed_locomotion_relaxed.anims",
                       "cycle": 1.100000023841858, "note": null, "mix": 0.0})")},
  };
  for (const Case& c : cases) {
    App app;
    load_body(app, female_path());
    app.preview.motion.walk.game = c.game;
    app.preview.motion.walk.note = c.note;
    const Json state = physics_state_json(app);
    EXPECT_EQ(state["walk"], c.walk) << c.name;
    EXPECT_EQ(keys_of(state["walk"]), kWalkKeys) << c.name;
  }
}

// Two conditions have to hold together, so each of the two null cases breaks exactly one of them:
// physics off for the NPC group, then physics on for female V.
TEST(PhysicsState, TheBuildNoteOnlyForAnNpcGroupWithPhysicsOn) {
  struct Case {
    std::string name;
    std::string depot_path;
    bool enabled;
    Json note;
  };
  const Case cases[] = {
      {"an NPC group with physics on", npc_path(), true, std::string(kPhysicsNpcNote)},
      {"an NPC group with physics off", npc_path(), false, nullptr},
      {"female V with physics on", female_path(), true, nullptr},
  };
  for (const Case& c : cases) {
    App app;
    load_body(app, c.depot_path);
    // Stores an entry for the loaded body's own group, so the snapshot reads this switch and not
    // the App's settings.
    bodies::body_group_settings_mut(app, bodies::body_group_of(c.depot_path)).physics.enabled = c.enabled;
    const Json state = physics_state_json(app);
    EXPECT_EQ(state["build_note"], c.note) << c.name;
    EXPECT_EQ(state["group"], bodies::body_group_id(bodies::body_group_of(c.depot_path))) << c.name;
  }
}

TEST(SetPhysics, MultipliersAreNarrowedThenNormalisedGivenOrNot) {
  struct Case {
    std::string name;
    Json arguments;
    // Set before the call because normalising also covers multipliers the arguments do not
    // mention.
    project::GroupPhysics stored;  // the group's entry before the call
    float breasts, glutes, wardrobe;
  };
  const project::GroupPhysics plain;
  // Infinities show that the finite check comes before the clamp: clamping first would turn +inf
  // into 2 and -inf into 0, where 1 is expected for both.
  const project::GroupPhysics wild{.breasts = kInf, .glutes = -kInf, .wardrobe = kNaN};
  // Worked examples: 1e39 is beyond the largest float (about 3.4e38), so narrowing gives infinity
  // and then 1. In the last case only breasts is given, yet the stored 7 still becomes 2 and the
  // stored -3 becomes 0.
  const Case cases[] = {
      {"5 is stored as 2", Json::parse(R"({"breasts": 5})"), plain, 2.0f, 1.0f, 1.0f},
      {"-1 is stored as 0", Json::parse(R"({"glutes": -1})"), plain, 1.0f, 0.0f, 1.0f},
      {"1e39 turns infinite in f32, then 1", Json::parse(R"({"wardrobe": 1e39})"), plain, 1.0f, 1.0f, 1.0f},
      {"a text is ignored", Json::parse(R"({"breasts": "1.5", "glutes": 0.5})"), plain, 1.0f, 0.5f, 1.0f},
      {"an unsigned, a signed and a fraction", Json::parse(R"({"breasts": 2, "glutes": -0, "wardrobe": 0.3})"), plain,
       2.0f, 0.0f, 0.3f},
      {"stored values that are not finite become 1, not 2", Json::object(), wild, 1.0f, 1.0f, 1.0f},
      {"stored values out of range are clamped", Json::parse(R"({"breasts": 1.5})"),
       project::GroupPhysics{.breasts = 0.2f, .glutes = 7.0f, .wardrobe = -3.0f}, 1.5f, 2.0f, 0.0f},
  };
  for (const Case& c : cases) {
    App app;
    // No body is loaded in this test; naming the group in the arguments is enough to change it.
    bodies::body_group_settings_mut(app, bodies::BodyGroup::male_v()).physics = c.stored;
    // The case is const, so the group is added to a copy.
    Json arguments = c.arguments;
    arguments["group"] = "male_v";
    const auto group = set_physics_from_args(app, arguments);
    ASSERT_TRUE(group.has_value()) << c.name << ": " << group.error();
    EXPECT_EQ(*group, bodies::BodyGroup::male_v()) << c.name;
    const project::GroupPhysics& physics = app.body_list.group_settings.at(bodies::BodyGroup::male_v()).physics;
    EXPECT_EQ(physics.breasts, c.breasts) << c.name;
    EXPECT_EQ(physics.glutes, c.glutes) << c.name;
    EXPECT_EQ(physics.wardrobe, c.wardrobe) << c.name;
  }
}

TEST(SetPhysics, SwitchesTakeOnlyJsonBooleans) {
  struct Case {
    std::string name;
    Json arguments;
    bool enabled, cloth_in_mod;
  };
  // A number or a text in place of a boolean is not converted and not refused: the call succeeds
  // and the stored value stays.
  const Case cases[] = {
      {"true and false are stored", Json::parse(R"({"enabled": true, "cloth_in_mod": false})"), true, false},
      {"the number 1 is ignored", Json::parse(R"({"enabled": 1, "cloth_in_mod": "true"})"), false, true},
      {"absent keeps the stored values", Json::object(), false, true},
  };
  for (const Case& c : cases) {
    App app;
    load_body(app, female_path());
    // Starts as true so that the first case really has to write false, and the case without
    // arguments has to keep a value that differs from the default.
    bodies::body_group_settings_mut(app, bodies::BodyGroup::female_v()).physics.cloth_in_mod = true;
    ASSERT_TRUE(set_physics_from_args(app, c.arguments).has_value()) << c.name;
    const project::GroupPhysics& physics = app.body_list.group_settings.at(bodies::BodyGroup::female_v()).physics;
    EXPECT_EQ(physics.enabled, c.enabled) << c.name;
    EXPECT_EQ(physics.cloth_in_mod, c.cloth_in_mod) << c.name;
  }
}

TEST(SetPhysics, TheGroupArgumentAndItsRefusals) {
  struct Case {
    std::string name;
    bool body;  // female V loaded
    Json arguments;
    std::optional<bodies::BodyGroup> changed;  // none: refused
    std::string refusal;
  };
  // A group that is not a text counts as not given, so the number 3 falls back to the loaded body
  // and is refused without one. A text that matches no group is refused even with a body loaded,
  // and the message quotes it unchanged, with its double space and trailing space.
  const Case cases[] = {
      {"no group and no body", false, Json::object(), std::nullopt, "load a body first, or name a group"},
      {"a group given as a number is no group", false, Json::parse(R"({"group": 3})"), std::nullopt,
       "load a body first, or name a group"},
      {"a text naming no group", true, Json::parse(R"({"group": "Female  V ", "breasts": 2})"), std::nullopt,
       "no group `Female  V `: female_v, male_v, or an NPC body's name or depot path (see get_state's groups)"},
      {"male V without a body", false, Json::parse(R"({"group": "male_v"})"), bodies::BodyGroup::male_v(), ""},
      {"a number group means the loaded body's", true, Json::parse(R"({"group": 3})"), bodies::BodyGroup::female_v(),
       ""},
      {"arguments that are not an object act as none", true, Json(nullptr), bodies::BodyGroup::female_v(), ""},
      {"a list of arguments acts as none", true, Json::parse(R"(["group", "male_v"])"), bodies::BodyGroup::female_v(),
       ""},
  };
  for (const Case& c : cases) {
    App app;
    if (c.body) load_body(app, female_path());
    const auto group = set_physics_from_args(app, c.arguments);
    if (!c.changed) {
      ASSERT_FALSE(group.has_value()) << c.name;
      EXPECT_EQ(group.error(), c.refusal) << c.name;
      // The group is settled before anything is written, so the breasts value that came with the
      // unknown group name leaves no entry behind.
      EXPECT_TRUE(app.body_list.group_settings.empty()) << c.name << ": a refusal changes nothing";
      // A refused call holds an error and no group, so the checks below must not dereference it.
      continue;
    }
    ASSERT_TRUE(group.has_value()) << c.name << ": " << group.error();
    EXPECT_EQ(*group, *c.changed) << c.name;
    EXPECT_EQ(app.body_list.group_settings.size(), 1u) << c.name << ": only the changed group gets an entry";
    EXPECT_TRUE(app.body_list.group_settings.contains(*c.changed)) << c.name;
  }
}

TEST(SetPhysicsTool, NamingAnotherGroupShowsTheLoadedGroupAndSetsTheOther) {
  App app;
  load_body(app, female_path());
  // A value other than the default tells the loaded group's numbers apart from those of the group
  // being set. It also creates the first of the two entries counted at the end.
  bodies::body_group_settings_mut(app, bodies::BodyGroup::female_v()).physics.breasts = 0.5f;
  // Taken after the loaded group's entry exists, so the difference found later comes from the tool
  // call alone.
  const uint64_t before = project::project_fingerprint(app);
  // The group is named by its depot path. Of the values sent, 3 is stored as 2 and 0.3 comes back
  // with its float digits, while wardrobe and cloth_in_mod are left out and are still reported in
  // "set".
  const Json answer = physics_answer(app, {{"group", npc_path()}, {"enabled", true}, {"breasts", 3}, {"glutes", 0.3}});
  std::vector<std::string> keys = kPhysicsKeys;
  keys.insert(keys.end(), {"set_group", "set"});
  EXPECT_EQ(keys_of(answer), keys);
  EXPECT_EQ(answer["group"], "female_v");
  EXPECT_EQ(answer["enabled"], false);
  EXPECT_EQ(answer["breasts"], 0.5) << "the loaded group's values";
  EXPECT_EQ(answer["build_note"], nullptr);
  EXPECT_EQ(answer["set_group"], npc_id());
  EXPECT_EQ(answer["set"], Json::parse(R"({"enabled": true, "breasts": 2.0, "glutes": 0.30000001192092896,
                                         "wardrobe": 1.0, "cloth_in_mod": false})"));
  EXPECT_EQ(keys_of(answer["set"]),
            (std::vector<std::string>{"enabled", "breasts", "glutes", "wardrobe", "cloth_in_mod"}));
  EXPECT_EQ(app.body_list.group_settings.at(bodies::BodyGroup::female_v()).physics.breasts, 0.5f) << "the loaded group is left";
  EXPECT_EQ(app.body_list.group_settings.size(), 2u);
  EXPECT_NE(project::project_fingerprint(app), before) << "group physics is an unsaved change of the project";
}

TEST(SetPhysicsTool, AnswersAsPrettyJsonOrRefuses) {
  App app;
  const mcp::ToolReply reply = agent::run_tool(app, "set_physics", Json::parse(R"({"group": "male_v", "breasts": 3})"));
  const std::string text = testkit::reply_text(reply);
  // Matches raw text including line breaks and two-space indents, since parsing the reply would
  // hide how it is laid out. The piece also fixes that 3 is already shown as 2.0.
  EXPECT_NE(text.find("\n  \"set_group\": \"male_v\",\n  \"set\": {\n    \"enabled\": false,\n    \"breasts\": 2.0,"),
            std::string::npos)
      << text;
  const Json answer = Json::parse(text);
  EXPECT_EQ(answer["group"], nullptr) << "no body loaded";
  EXPECT_EQ(app.body_list.group_settings.at(bodies::BodyGroup::male_v()).physics.breasts, 2.0f);

  // Null arguments name no group and no body is loaded. The male V entry made by the first call
  // does not serve as a fallback.
  EXPECT_EQ(testkit::refusal_text(agent::run_tool(app, "set_physics", Json(nullptr))),
            "load a body first, or name a group");
}

TEST(SetPhysicsTool, NoArgumentsGiveTheLoadedGroupAnEntryAndNameIt) {
  App app;
  load_body(app, npc_path());
  app.settings.physics.glutes = kInf;  // the defaults an entry is made from: clamped, +inf becoming 2
  // Making the entry already turned the infinite default into 2. That is finite and in range, so
  // the tool's own normalising keeps it, unlike an infinity found in a stored entry, which becomes
  // 1.
  const Json answer = physics_answer(app, Json::object());
  EXPECT_EQ(answer["set_group"], answer["group"]);
  EXPECT_EQ(answer["set_group"], npc_id());
  ASSERT_TRUE(app.body_list.group_settings.contains(bodies::body_group_of(npc_path())));
  EXPECT_EQ(answer["set"]["glutes"], 2.0);
  // The loaded group and the changed group are the same here, so the snapshot half and the "set"
  // half have to agree.
  EXPECT_EQ(answer["glutes"], 2.0);
}

}  // namespace tvl::app::preview::physics_state_test
