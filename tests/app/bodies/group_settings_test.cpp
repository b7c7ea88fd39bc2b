/*
 * Checks how each body group keeps its own wardrobe and physics settings. At most one V group is
 * live, with its wardrobe in the app's live fields; switching to the other one stores those fields
 * in the group_settings map and brings the new group's values out of it. Wardrobe reads for the
 * live group therefore go to the live fields, and reads for other groups to the map or the
 * defaults. Bodies are loaded through pretend_loaded, so no game is needed.
 */
#include "app/bodies/group_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/base/app.h"
#include "app/wardrobe/garment_preview.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies::group_settings_test {

// Rows are positions in GAME_BODIES: the tests rely on 0 to 2 being female V's bodies, 3 male V's,
// and 9 and 17 NPC bodies.
std::string game_path(size_t row) { return std::string(red4::GAME_BODIES[row].depot_path); }

red4::GarmentFile garment_file(std::string depot_path) { return {std::move(depot_path), "/g/x.mesh", "/g/x.glb"}; }

// Loads `row` as far as the group rules see it: the entry, then the group switch that
// applying a body makes.
void pretend_loaded(App& app, size_t row) {
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = {std::string(red4::GAME_BODIES[row].label), game_path(row), std::nullopt};
  const BodyGroup group = body_group_of(game_path(row));
  // An NPC body makes no switch, so the last V group stays live while it is loaded.
  if (group.is_v()) activate_body_group(app, group);
}

std::vector<bool> ticks(const App& app) {
  std::vector<bool> result;
  for (const auto& garment : app.wardrobe.garments) result.push_back(garment.included);
  return result;
}

TEST(BodyGroupSettings, FreshAppReportsDefaultsAndLiveValues) {
  App app;
  const project::GroupSettings fresh = body_group_settings(app, BodyGroup::female_v());
  EXPECT_TRUE(fresh.wardrobe.refit);
  EXPECT_EQ(fresh.wardrobe.fit, project::WardrobeFit::Default);
  EXPECT_EQ(fresh.wardrobe.params, refit::RefitParams{});
  // No stored selection is not the same as an empty list: a group without one gets every garment
  // ticked when it goes live.
  EXPECT_EQ(fresh.wardrobe.enabled, std::nullopt);

  pretend_loaded(app, 0);
  app.wardrobe.live_refit_params.min_gap = 0.005f;
  app.wardrobe.live_wardrobe_fit = project::WardrobeFit::Big;
  // The edits above sit in the live fields alone. The map is still empty afterwards, so the read
  // neither came from it nor added an entry.
  const project::GroupSettings live = body_group_settings(app, BodyGroup::female_v());
  EXPECT_EQ(live.wardrobe.params.min_gap, 0.005f);
  EXPECT_EQ(live.wardrobe.fit, project::WardrobeFit::Big);
  EXPECT_TRUE(app.body_list.group_settings.empty());
}

TEST(ActivateBodyGroup, SwitchingVGroupsStoresAndRestoresWardrobesAndTicks) {
  App app;
  const std::vector<red4::GarmentFile> files = {garment_file("base\\characters\\garment\\t1_a_pwa_top.mesh"),
                                                garment_file("base\\characters\\garment\\t1_b_pwa_vest.mesh")};
  wardrobe::merge_game_garments(app.wardrobe, files);
  pretend_loaded(app, 0);
  EXPECT_EQ(app.body_list.live_group, BodyGroup::female_v());
  EXPECT_EQ(app.wardrobe.wardrobe_body_kind, wardrobe::BodyKind::Feminine);
  EXPECT_EQ(app.wardrobe.scan_regex, wardrobe::GARMENT_SOURCES[0].regex);

  // edit female V: one garment unticked, another fit
  app.wardrobe.garments[1].included = false;
  app.wardrobe.live_refit_params.smooth_iterations = 9;
  app.wardrobe.live_refit_wardrobe = false;

  // Marks the preview as refitted for the current state, so that the switch alone is what makes a
  // refit due.
  app.garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(app);
  pretend_loaded(app, 3);
  EXPECT_EQ(app.body_list.live_group, BodyGroup::male_v());
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
  EXPECT_EQ(app.wardrobe.scan_regex, wardrobe::GARMENT_SOURCES[1].regex);
  EXPECT_EQ(app.wardrobe.wardrobe_body_kind, wardrobe::BodyKind::Masculine);
  EXPECT_EQ(app.wardrobe.live_refit_params, refit::RefitParams{});
  EXPECT_TRUE(app.wardrobe.live_refit_wardrobe);
  EXPECT_EQ(ticks(app), (std::vector<bool>{true, true})) << "male V has no selection: every garment ticked";
  // Leaving female V stored her ticks as paths: garment 1 was unticked, so `enabled` holds only
  // garment 0's.
  const project::GroupWardrobe& stored = app.body_list.group_settings.at(BodyGroup::female_v()).wardrobe;
  EXPECT_EQ(stored.enabled, std::vector<std::string>{files[0].depot_path});
  EXPECT_EQ(stored.params.smooth_iterations, 9u);
  EXPECT_FALSE(stored.refit);

  // an NPC body keeps the V group live
  pretend_loaded(app, 9);
  EXPECT_EQ(app.body_list.live_group, BodyGroup::male_v());

  // back to female V: her values and ticks come back through the kept selection
  pretend_loaded(app, 2);
  EXPECT_EQ(app.body_list.live_group, BodyGroup::female_v());
  EXPECT_EQ(app.wardrobe.live_refit_params.smooth_iterations, 9u);
  EXPECT_FALSE(app.wardrobe.live_refit_wardrobe);
  EXPECT_EQ(ticks(app), (std::vector<bool>{true, false}));
  EXPECT_EQ(app.wardrobe.pending_selection, std::vector<std::string>{files[0].depot_path});
  // Male V came in without a selection but leaves with both paths listed, because storing writes
  // out the ticks as they stand.
  EXPECT_EQ(app.body_list.group_settings.at(BodyGroup::male_v()).wardrobe.enabled,
            (std::vector<std::string>{files[0].depot_path, files[1].depot_path}));
  EXPECT_EQ(app.wardrobe.tick_generation, 0u) << "switching groups never marks the project unsaved";
}

TEST(ActivateBodyGroup, StoredParamsAreClampedAndTheOtherKindDropsThePreview) {
  App app;
  // Written straight into the map, so the value is out of range until the group goes live;
  // activation brings 500 down to 64.
  app.body_list.group_settings[BodyGroup::male_v()].wardrobe.params.neighbors = 500;
  pretend_loaded(app, 0);
  app.wardrobe.preview.emplace();
  pretend_loaded(app, 0);
  EXPECT_TRUE(app.wardrobe.preview) << "the live group again: nothing happens";
  pretend_loaded(app, 3);
  EXPECT_FALSE(app.wardrobe.preview);
  EXPECT_EQ(app.wardrobe.live_refit_params.neighbors, 64u);
}

TEST(ReplaceBodyGroupState, OpeningWithAnNpcLoadedLeavesNoLiveGroup) {
  App app;
  pretend_loaded(app, 0);
  app.wardrobe.live_refit_params.min_gap = 0.007f;
  // The NPC leaves female V live with 0.007 in the live fields. If she were still live after the
  // replace, loading row 1 would count as no switch and 0.007 would stay in place of the opened
  // 0.004.
  pretend_loaded(app, 9);

  GroupSettingsMap opened;
  opened[BodyGroup::female_v()].wardrobe.params.min_gap = 0.004f;
  opened[BodyGroup::female_v()].wardrobe.fit = project::WardrobeFit::Small;
  replace_body_group_state(app, opened, {{game_path(0), true}});
  EXPECT_EQ(app.body_list.live_group, std::nullopt);
  EXPECT_EQ(app.body_list.include_map, (IncludeMap{{game_path(0), true}}));

  pretend_loaded(app, 1);
  EXPECT_EQ(app.wardrobe.live_refit_params.min_gap, 0.004f);
  EXPECT_EQ(app.wardrobe.live_wardrobe_fit, project::WardrobeFit::Small);
  EXPECT_EQ(app.body_list.group_settings, opened) << "nothing was stored on the way";

  // Row 1 is still loaded, so female V goes live during the call. With nothing stored for her,
  // min_gap falls from 0.004 to the default 0.002.
  replace_body_group_state(app, {}, {});
  EXPECT_EQ(app.body_list.live_group, BodyGroup::female_v()) << "a loaded V body activates its group at once";
  EXPECT_EQ(app.wardrobe.live_refit_params.min_gap, 0.002f);
}

TEST(DefaultGroupSettings, PhysicsMultipliersNaNGiveOneOthersClamp) {
  App app;
  // NaN needs a rule of its own, since ordering comparisons with it are false and a plain clamp
  // would let it through; it becomes 1. The others go to the nearest end of 0 to 2: 3.5 gives 2
  // and -1 gives 0.
  app.settings.physics = {true, std::numeric_limits<float>::quiet_NaN(), 3.5f, -1.0f, true};
  const project::GroupPhysics physics = body_group_settings(app, BodyGroup::npc(game_path(9))).physics;
  EXPECT_EQ(physics, (project::GroupPhysics{true, 1.0f, 2.0f, 0.0f, true}));
  EXPECT_EQ(loaded_group_physics(app), physics) << "no body loaded: the settings' physics, clamped";
  // Gives male V an entry of his own, so once his body is loaded the 0.5 comes from there and not
  // from the settings' physics.
  body_group_settings_mut(app, BodyGroup::male_v()).physics.glutes = 0.5f;
  pretend_loaded(app, 3);
  EXPECT_EQ(loaded_group_physics(app).glutes, 0.5f);
}

TEST(ProjectBodyGroupSettings, VGroupsAlwaysNpcGroupsOnceChanged) {
  App app;
  auto groups = project_body_group_settings(app);
  ASSERT_EQ(groups.size(), 2u);
  // This check and the ones on the last entry rely on key order: female_v, male_v, then the npc:
  // keys.
  EXPECT_EQ(groups.begin()->first, "female_v");
  body_group_settings_mut(app, BodyGroup::npc(game_path(9))).physics.enabled = true;
  pretend_loaded(app, 3);
  app.wardrobe.live_refit_params.falloff_end = 0.5f;
  groups = project_body_group_settings(app);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(std::prev(groups.end())->first, "npc:" + game_path(9));
  EXPECT_TRUE(std::prev(groups.end())->second.physics.enabled);
  EXPECT_EQ(groups.at("male_v").wardrobe.params.falloff_end, 0.5f) << "the live group's wardrobe from the live fields";
}

TEST(BodyGroupArgument, TextNamesAGroupOtherwiseTheLoadedBody) {
  App app;
  EXPECT_EQ(body_group_argument(app, Json::object()), std::unexpected(std::string("load a body first, or name a group")));
  pretend_loaded(app, 2);
  // Row 2 is loaded, so female V is the fallback. A `group` that is not text, such as 5, counts as
  // absent; text is trimmed and may be a label. `npc:` with row 0's path is refused, because that
  // path belongs to a V body, and an NPC's name leads to row 17's path.
  const struct {
    Json arguments;
    std::expected<BodyGroup, std::string> group;
  } cases[] = {
      {Json{{"group", 5}}, BodyGroup::female_v()},
      {Json::object(), BodyGroup::female_v()},
      {Json{{"group", " Male V "}}, BodyGroup::male_v()},
      {Json{{"group", "npc:" + game_path(0)}},
       std::unexpected("no group `npc:" + game_path(0) +
                       "`: female_v, male_v, or an NPC body's name or depot path (see get_state's groups)")},
      {Json{{"group", "NPC man (fat)"}}, BodyGroup::npc(game_path(17))},
  };
  for (const auto& c : cases) EXPECT_EQ(body_group_argument(app, c.arguments), c.group) << c.arguments.dump();
}

TEST(ToolsNotLinked, NeedsBothAndSaysSo) {
  // A fresh App has neither of the two set up, and a single message names both.
  App app;
  EXPECT_EQ(tools_not_linked(app),
            (StatusMessage{StatusKind::Error, "Set the game folder and WolvenKit CLI in File > Settings first"}));
}

}  // namespace tvl::app::bodies::group_settings_test
