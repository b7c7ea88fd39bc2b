/*
 * Turns a list of body rows, a map of ticks and the switches of each group into a summary of what
 * a build takes in, and checks that summary and the log line made from it. The summary names
 * bodies by their position in the list, so the same rows and ticks must be passed on to the log
 * text. Switches come from the App's stored group settings, except that the live group's refit
 * switch is read from the live wardrobe. The last tests turn body indices into depot paths and
 * look for imported mesh files in a temporary folder.
 */
#include "app/build/includes.h"

#include <gtest/gtest.h>

#include "app/base/app.h"
#include "app/bodies/groups.h"
#include "red4/game/depot_path.h"
#include "red4/shared_types.h"
#include "testkit/lib/config_fixtures.h"

namespace tvl::app::build::includes_test {

using bodies::BodyGroup;
using bodies::BodyRow;
using bodies::IncludeMap;
using red4::VGroup;

// `row` counts in the game's catalogue, not in sample_rows(): male V is catalogue row 3 but sits
// at position 2 of the sample list.
std::string game_path(size_t row) { return std::string(red4::GAME_BODIES[row].depot_path); }

// Female V's plain and big-breast bodies, male V, an NPC man, and an imported body replacing
// female V's plain body; `modified` rows have edits.
std::vector<BodyRow> sample_rows(std::initializer_list<size_t> modified) {
  // The expected results name these rows by position, 0 to 4, so reordering them breaks the cases.
  // The first field is the key that ticks use. The imported row has a key of its own, and the game
  // path in its third field puts it in female V's group.
  std::vector<BodyRow> rows = {
      {game_path(0), "Player body (feminine)", game_path(0), false, false},
      {game_path(1), "Player body (feminine, big breasts)", game_path(1), false, false},
      {game_path(3), "Player body (masculine)", game_path(3), false, false},
      {game_path(9), "NPC man (average)", game_path(9), false, false},
      {"/imports/plain", "My plain", game_path(0), true, false},
  };
  // The numbers are positions in this list and are not checked, so they must stay below 5.
  for (const size_t row : modified) rows[row].modified = true;
  return rows;
}

// How a case sets a group's switches.
struct Switches {
  BodyGroup group;
  bool refit = true;
  bool physics = false;
};

TEST(SummarizeBuildIncludes, EdgeCasesAndTheirLogLine) {
  struct Case {
    const char* name;
    std::vector<BodyRow> rows;
    IncludeMap ticks;
    std::vector<Switches> switches;
    BuildIncludes expected;  // reshaped, at defaults, unticked edited, groups, wardrobe, physics, imported
    std::string log;
  };
  // Take the fourth case: row 4 is ticked and edited, so it is reshaped; row 2 is ticked without
  // edits, so it is at its defaults; row 1 is edited but not ticked, so it is left out. Female V's
  // refit is off, which leaves only Male under wardrobe. A tick stored as false counts like no
  // tick, and an NPC group never reaches the V lists even with both switches on.
  const Case cases[] = {
      {"nothing ticked: the edited bodies are left out",
       sample_rows({0, 3}),
       {{game_path(9), false}},
       {},
       {{}, {}, {0, 3}, {}, {}, {}, {}},
       "build includes:  (0 bodies reshaped, 0 at their defaults; wardrobe: []; physics: [])"},
      {"a ticked body without edits is at its defaults and brings its group",
       sample_rows({}),
       {{game_path(3), true}},
       {},
       {{}, {2}, {}, {BodyGroup::male_v()}, {VGroup::Male}, {}, {}},
       "build includes: Male V (0 bodies reshaped, 1 at their defaults; wardrobe: [Male]; physics: [])"},
      {"a ticked imported feminine body measures physics when female V's is on",
       sample_rows({4}),
       {{"/imports/plain", true}},
       {{BodyGroup::female_v(), true, true}},
       {{4}, {}, {}, {BodyGroup::female_v()}, {VGroup::Female}, {VGroup::Female}, {4}},
       "build includes: Female V (My plain) (1 bodies reshaped, 0 at their defaults; wardrobe: [Female]; physics: "
       "[Female])"},
      {"a ticked imported feminine body without female V's physics is not measured",
       sample_rows({4, 1}),
       {{"/imports/plain", true}, {game_path(3), true}},
       {{BodyGroup::female_v(), false, false}, {BodyGroup::male_v(), true, true}},
       {{4}, {2}, {1}, {BodyGroup::female_v(), BodyGroup::male_v()}, {VGroup::Male}, {VGroup::Male}, {}},
       "build includes: Female V (My plain), Male V (1 bodies reshaped, 1 at their defaults; wardrobe: [Male]; physics: "
       "[Male])"},
      {"a ticked NPC body brings its group and nothing else",
       sample_rows({3}),
       {{game_path(9), true}},
       {{BodyGroup::npc(game_path(9)), true, true}},
       {{3}, {}, {}, {BodyGroup::npc(game_path(9))}, {}, {}, {}},
       "build includes: NPC man (average) (1 bodies reshaped, 0 at their defaults; wardrobe: []; physics: [])"},
  };
  for (const Case& c : cases) {
    // A new App for each case keeps the switches of one case out of the next. No group is made
    // live, so the stored settings decide.
    App app;
    for (const Switches& s : c.switches) {
      app.body_list.group_settings[s.group].wardrobe.refit = s.refit;
      app.body_list.group_settings[s.group].physics.enabled = s.physics;
    }
    const BuildIncludes includes = summarize_build_includes(c.rows, c.ticks, app);
    EXPECT_EQ(includes, c.expected) << c.name;
    EXPECT_EQ(build_includes_log_text(includes, c.ticks, c.rows), c.log) << c.name;
  }
}

TEST(SummarizeBuildIncludes, BothVGroupsAreListedInTheOrderOfTheirFirstBody) {
  std::vector<BodyRow> rows = sample_rows({2, 1});
  // The edit mark moves with its row. Male V is now at 0, the big-breast body stays at 1 and the
  // plain body, not ticked, is at 2, so the two ticked and edited rows are 0 and 1.
  std::swap(rows[0], rows[2]);  // male V first in the list
  App app;
  app.body_list.group_settings[BodyGroup::female_v()].physics.enabled = true;
  app.body_list.group_settings[BodyGroup::male_v()].physics.enabled = true;
  const IncludeMap ticks = {{game_path(3), true}, {game_path(1), true}};
  const BuildIncludes includes = summarize_build_includes(rows, ticks, app);
  EXPECT_EQ(includes.groups, (std::vector<BodyGroup>{BodyGroup::male_v(), BodyGroup::female_v()}));
  EXPECT_EQ(includes.wardrobe_groups, (std::vector<VGroup>{VGroup::Male, VGroup::Female}));
  EXPECT_EQ(includes.physics_groups, (std::vector<VGroup>{VGroup::Male, VGroup::Female}));
  EXPECT_EQ(includes.reshaped, (std::vector<size_t>{0, 1}));
}

TEST(SummarizeBuildIncludes, TheLiveGroupsCurrentRefitSwitchCounts) {
  const std::vector<BodyRow> rows = sample_rows({0});
  const IncludeMap ticks = {{game_path(0), true}};
  App app;
  // The stored switch and the live one are set against each other on purpose: an empty wardrobe
  // list below shows that the live one was read.
  app.body_list.group_settings[BodyGroup::female_v()].wardrobe.refit = true;  // stored: on
  app.body_list.live_group = BodyGroup::female_v();
  app.wardrobe.live_refit_wardrobe = false;  // live: switched off since
  EXPECT_TRUE(summarize_build_includes(rows, ticks, app).wardrobe_groups.empty());
  app.wardrobe.live_refit_wardrobe = true;
  EXPECT_EQ(summarize_build_includes(rows, ticks, app).wardrobe_groups, std::vector<VGroup>{VGroup::Female});
}

TEST(DepotPathsOfBodies, ThePathsInTheOrderOfTheIndices) {
  const std::vector<BodyEntry> bodies = {{"a", "base\\a.mesh", std::nullopt}, {"b", "base\\b.mesh", std::nullopt},
                                         {"c", "Base/C.mesh", std::nullopt}};
  // Out of order, so that the result must follow the indices and not the list. Paths come back in
  // the spelling they were given, with case and slashes unchanged.
  const std::vector<size_t> indices = {2, 0};
  EXPECT_EQ(depot_paths_of_bodies(indices, bodies), (std::vector<std::string_view>{"Base/C.mesh", "base\\a.mesh"}));
  EXPECT_TRUE(depot_paths_of_bodies({}, bodies).empty());
}

TEST(ImportedBodyFiles, ListsTheImportedMeshFilesThatExist) {
  testkit::TempFolder scratch;
  const std::string depot_path = game_path(0);
  const std::filesystem::path here = scratch.path() / "here";
  const std::filesystem::path file = red4::depot_to_local_path(here, depot_path);
  // write() is given a path relative to the scratch folder, while depot_to_local_path gives one
  // below `here`, hence the conversion.
  scratch.write(std::filesystem::relative(file, scratch.path()), "CR2W");
  const std::filesystem::path folder_named_like_it = scratch.path() / "folder";
  // A folder stands exactly where the mesh file would be, so testing only that the path exists
  // would wrongly list it.
  std::filesystem::create_directories(red4::depot_to_local_path(folder_named_like_it, depot_path));
  // A depot path from a mod archive stays inside its import folder.
  const std::filesystem::path escaping = scratch.path() / "escaping";
  const std::filesystem::path inside = red4::depot_to_local_path(escaping, "..\\..\\x.mesh");
  scratch.write(std::filesystem::relative(inside, scratch.path()), "CR2W");

  // The game body has the same depot path but no import folder, so it is skipped. The "here" entry
  // has a leading slash and must still lead to the same file. Results keep the order of this list.
  const std::vector<BodyEntry> bodies = {
      {"game", depot_path, std::nullopt},
      {"missing", depot_path, scratch.path() / "missing"},
      {"here", "/" + depot_path, here},
      {"a folder", depot_path, folder_named_like_it},
      {"escaping", "..\\..\\x.mesh", escaping},
  };
  EXPECT_EQ(imported_body_files(bodies), (std::vector<std::filesystem::path>{file, inside}));
}

}  // namespace tvl::app::build::includes_test
