/*
 * Checks the JSON and the descriptions built from body groups. Each test starts from
 * catalogue_app, then changes ticks, group settings or the loaded body on that App and reads the
 * outcome back. groups_of builds the rows and groups anew on each call, so a change made between
 * two calls shows in the second.
 */
#include "app/bodies/groups_json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies::groups_json_test {

// The groups of the catalogue alone, nothing ticked, defaults everywhere, no body loaded.
std::string golden_groups_text() {
  std::ifstream file(std::string(CORVANE_SOURCE_DIR) + "/tests/app/bodies/golden/groups.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

App catalogue_app() {
  App app;
  app.body_list.entries = collect_body_entries({}, true);
  return app;
}

Json groups_of(const App& app) {
  const std::vector<BodyRow> rows = body_rows(app);
  const std::optional<BodyGroup> loaded =
      app.shaping.loaded ? std::optional<BodyGroup>(body_group_of(app.shaping.loaded->entry.depot_path)) : std::nullopt;
  return body_groups_json(app, rows, split_into_body_groups(rows), loaded);
}

TEST(BodyGroupsJson, CatalogueAloneMatchesTheGoldenFile) {
  const App app = catalogue_app();
  // The comparison is on text, so key order and number format count too; the added newline matches
  // the one that ends the golden file.
  EXPECT_EQ(dump_pretty(groups_of(app)) + "\n", golden_groups_text());
}

TEST(BodyGroupsJson, UntickedGroupMembersAreDecided) {
  App app = catalogue_app();
  set_body_group_included(app, BodyGroup::female_v(), false);
  const Json female = groups_of(app)[0];
  EXPECT_EQ(female["include"], "none");
  for (const Json& member : female["members"]) {
    EXPECT_EQ(member["include"], false);
    EXPECT_EQ(member["decided"], true);
  }
  // Entry 1 is the big size, but members are listed plain, small, big, so it is found at position
  // 2. One ticked of three turns the group from "none" to "some".
  set_body_included(app, app.body_list.entries[1], true);
  EXPECT_EQ(groups_of(app)[0]["include"], "some");
  EXPECT_EQ(groups_of(app)[0]["members"][2]["include"], true) << "the big-breast body lists last";
}

TEST(BodyGroupsJson, SelectionCountLoadedFlagAndF32Products) {
  App app = catalogue_app();
  // A list that is set but empty counts as 0 garments; group 0, whose list is left unset, gives
  // null instead.
  body_group_settings_mut(app, BodyGroup::male_v()).wardrobe.enabled = std::vector<std::string>{};
  body_group_settings_mut(app, BodyGroup::male_v()).wardrobe.params.min_gap = 0.0013f;
  // Row 9 lands in group 7: the three female rows share group 0, so a row from 3 up sits two
  // places earlier. JSON has no infinity, so the value is written as null.
  body_group_settings_mut(app, BodyGroup::npc(std::string(red4::GAME_BODIES[9].depot_path))).physics.breasts =
      std::numeric_limits<float>::infinity();
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = app.body_list.entries[3];
  const Json groups = groups_of(app);
  EXPECT_EQ(groups[1]["wardrobe"]["garments_included"], 0u);
  EXPECT_TRUE(groups[0]["wardrobe"]["garments_included"].is_null());
  // The product is taken in float and then widened; multiplying in double could give different
  // digits.
  EXPECT_EQ(groups[1]["wardrobe"]["min_gap_mm"], static_cast<double>(0.0013f * 1000.0f));
  EXPECT_TRUE(groups[7]["physics"]["breasts"].is_null());
  EXPECT_TRUE(groups[7]["wardrobe"].is_null());
  for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(groups[i]["loaded"], i == 1) << i;
}

TEST(BodyGroupDescriptions, FemaleVCarriesTheSizesParagraph) {
  App app = catalogue_app();
  set_body_included(app, app.body_list.entries[3], true);
  const std::vector<BodyRow> rows = body_rows(app);
  const std::vector<BodyGroupEntry> entries = body_group_descriptions(app.body_list.include_map, rows, split_into_body_groups(rows));
  ASSERT_EQ(entries.size(), 17u);
  EXPECT_EQ(entries[0].id, "female_v");
  EXPECT_EQ(entries[0].members, (std::vector<size_t>{0, 2, 1}));
  EXPECT_TRUE(entries[0].description.starts_with(std::string(body_group_description(BodyGroup::female_v())) +
                                                 "\n\nHer three sizes are drawn through the plain body's morphtarget"));
  EXPECT_EQ(entries[1].description, body_group_description(BodyGroup::male_v()));
  EXPECT_EQ(entries[1].include, IncludeState::All);
  EXPECT_EQ(entries[2].label, "NPC woman (average)");
  EXPECT_EQ(entries[2].include, IncludeState::None);
}

TEST(SnapshotKeys, IncludedAndActiveBodiesAreTheTickedLabelsInListOrder) {
  App app = catalogue_app();
  // Ticked in the order 9, 2, yet the labels come out as 2, 9: the place in the list decides.
  set_body_included(app, app.body_list.entries[9], true);
  set_body_included(app, app.body_list.entries[2], true);
  Json state = Json::object();
  add_body_group_keys(state, app);
  EXPECT_EQ(dump_compact(state["included_bodies"]),
            R"j(["Player body (feminine, small breasts)","NPC man (average)"])j");
  EXPECT_EQ(state["active_bodies"], state["included_bodies"]);
  EXPECT_EQ(state["groups"].size(), 17u);
  EXPECT_TRUE(inspector_json(app)["affects"].is_null());
}

}  // namespace tvl::app::bodies::groups_json_test
