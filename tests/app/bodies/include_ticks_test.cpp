/*
 * Checks which bodies go into a build. The tests make a body list, the 19 catalogue rows followed
 * by imports, tick or untick bodies, and read back the include map, the returned rows and the
 * status text. A key has three states: true is ticked, false is decided against, and a missing key
 * is undecided, the one state in which edits may tick a body by themselves. Bodies that replace
 * the same game file compete, so ticking one writes false for a ticked rival. Indices are list
 * positions, so the first import is 19.
 */
#include "app/bodies/include_ticks.h"

#include <gtest/gtest.h>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "testkit/lib/config_fixtures.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies::include_ticks_test {

std::string game_path(size_t row) { return std::string(red4::GAME_BODIES[row].depot_path); }
std::string game_label(size_t row) { return std::string(red4::GAME_BODIES[row].label); }

// The catalogue, then imported bodies replacing the given rows (labels "Imported {row}", keys
// "/imports/{n}").
std::vector<BodyRow> rows_with_imports(std::initializer_list<size_t> replaced) {
  // A game row uses its game path as its key, an imported row its folder. The imported row also
  // repeats the path of the game row it replaces, which makes the two rivals. For example, {9, 9}
  // appends rows 19 and 20, both for the file of row 9, with keys /imports/0 and /imports/1.
  std::vector<BodyRow> rows;
  for (size_t row = 0; row < red4::GAME_BODIES.size(); ++row) rows.push_back({game_path(row), game_label(row), game_path(row), false, false});
  size_t n = 0;
  for (const size_t row : replaced) {
    rows.push_back({"/imports/" + std::to_string(n++), "Imported " + std::to_string(row), game_path(row), true, false});
  }
  return rows;
}

// An App whose body list is the catalogue and one imported body replacing the small-breast
// body, with `edited` keys holding stored edits.
App app_with_small_import(std::initializer_list<std::string> edited = {}) {
  App app;
  settings::ImportedBody small;
  small.label = "My small";
  small.depot_path = game_path(2);
  small.root = "/imports/small";
  app.body_list.entries = collect_body_entries({small}, true);
  // An empty record is enough to count as edited; a later test expects body 12 to tick itself with
  // nothing more than this.
  for (const std::string& key : edited) app.body_list.other_bodies[key] = {};
  return app;
}

TEST(SetBodyIncluded, TickingUnticksTheOtherTickedBodyOfItsFile) {
  App app = app_with_small_import();
  const BodyEntry imported = app.body_list.entries[19];
  EXPECT_EQ(set_body_included(app, imported, true), std::nullopt);
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Info, "My small is included in builds"}));

  // Entry 2 and the import share one game file, so this tick displaces the earlier one. The return
  // value carries the note about it and is nullopt when nothing was displaced; the status joins
  // both sentences.
  const std::optional<std::string> note = set_body_included(app, app.body_list.entries[2], true);
  EXPECT_EQ(note, "Unticked My small: it replaces the same game file as Player body (feminine, small breasts)");
  EXPECT_EQ(app.tasks.status.text,
            "Player body (feminine, small breasts) is included in builds. Unticked My small: it replaces the same game "
            "file as Player body (feminine, small breasts)");
  EXPECT_EQ(app.body_list.include_map.at("/imports/small"), false);
  EXPECT_TRUE(is_included(app, app.body_list.entries[2]));
  EXPECT_FALSE(is_included(app, imported));
}

TEST(SetBodyIncluded, UntickingSaysWhetherEditsAreKept) {
  App app = app_with_small_import({game_path(9)});
  set_body_included(app, app.body_list.entries[9], false);
  EXPECT_EQ(app.tasks.status.text, "NPC man (average) is left out of builds; its edits are kept");
  set_body_included(app, app.body_list.entries[10], false);
  EXPECT_EQ(app.tasks.status.text, "NPC man (average, alternate) is left out of builds");
  EXPECT_EQ(app.body_list.include_map.at(game_path(10)), false);

  const StatusMessage before = app.tasks.status;
  EXPECT_EQ(set_body_included(app, {"Nobody", game_path(9), std::nullopt}, true), std::nullopt);
  EXPECT_EQ(app.tasks.status, before) << "an entry outside the body list changes nothing";
  EXPECT_EQ(app.body_list.include_map.size(), 2u);
}

TEST(SetBodyIncluded, AnImportedBodyIsFoundByItsFolderAGameBodyByLabelAndPath) {
  struct Case {
    const char* rule;
    BodyEntry asked;
    std::optional<std::string> ticked_key;  // none: nothing changes
  };
  // A folder in the asked entry makes it an import, and then the folder alone identifies it. An
  // unknown folder does not fall back to the game body, even though label and path fit body 2 in
  // the last case.
  const Case cases[] = {
      {"the imported entry as listed", {"My small", game_path(2), "/imports/small"}, "/imports/small"},
      {"an imported entry whose label differs", {"Renamed", game_path(2), "/imports/small"}, "/imports/small"},
      {"an imported entry whose replaced file differs", {"My small", game_path(0), "/imports/small"},
       "/imports/small"},
      {"another import folder", {"My small", game_path(2), "/imports/other"}, std::nullopt},
      {"a game body as listed", {game_label(9), game_path(9), std::nullopt}, game_path(9)},
      {"a game body under another label", {"Nobody", game_path(9), std::nullopt}, std::nullopt},
      {"a game body's label and path with an import folder", {game_label(2), game_path(2), "/imports/other"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    App app = app_with_small_import();
    const StatusMessage before = app.tasks.status;
    set_body_included(app, c.asked, true);
    if (!c.ticked_key) {
      EXPECT_TRUE(app.body_list.include_map.empty()) << c.rule;
      EXPECT_EQ(app.tasks.status, before) << c.rule;
      continue;
    }
    EXPECT_EQ(app.body_list.include_map, (IncludeMap{{*c.ticked_key, true}})) << c.rule;
    EXPECT_TRUE(app.tasks.status.text.ends_with(" is included in builds")) << c.rule << ": " << app.tasks.status.text;
  }
}

TEST(AutoIncludeBody, UndecidedModifiedBodiesTickThemselvesUnlessTheirFileIsTicked) {
  std::vector<BodyRow> rows = rows_with_imports({9, 9});
  rows[19].modified = true;
  rows[20].modified = true;
  IncludeMap map;
  EXPECT_EQ(auto_include_body(map, rows, 0, false), std::nullopt) << "not modified";
  // An empty list means the body was ticked and displaced nothing, while nullopt means it was not
  // ticked at all.
  EXPECT_EQ(auto_include_body(map, rows, 19, false), std::vector<size_t>{});
  EXPECT_EQ(auto_include_body(map, rows, 20, false), std::nullopt) << "its file has a ticked body";
  EXPECT_FALSE(map.contains("/imports/1"));
  // With force, row 20 takes the tick from row 19 and returns that row as displaced. Row 19 is now
  // false, so even force cannot tick it again below.
  EXPECT_EQ(auto_include_body(map, rows, 20, true), std::vector<size_t>{19}) << "force: the loaded body wins";
  EXPECT_EQ(map.at("/imports/0"), false);
  EXPECT_EQ(map.at("/imports/1"), true);
  EXPECT_EQ(auto_include_body(map, rows, 19, true), std::nullopt) << "a false body never ticks itself";
}

TEST(AutoIncludeModifiedBodies, AFalseBodyStaysFalseAfterMoreEdits) {
  App app = app_with_small_import({game_path(9), game_path(12)});
  set_body_included(app, app.body_list.entries[9], false);
  auto_include_modified_bodies(app);
  EXPECT_EQ(app.body_list.include_map.at(game_path(9)), false);
  EXPECT_EQ(app.body_list.include_map.at(game_path(12)), true) << "undecided and modified: ticks itself";
  // A further edit on a body that was left out must not undo that decision; only a missing key
  // lets edits tick a body.
  app.body_list.other_bodies[game_path(9)].values["slider"] = 1.0f;
  auto_include_modified_bodies(app);
  EXPECT_EQ(app.body_list.include_map.at(game_path(9)), false);
  EXPECT_EQ(app.body_list.include_map.size(), 2u);
}

// One slider, "lift", on the profile of `depot_path`.
std::string one_slider_set(std::string_view depot_path) {
  // The path goes between single quotes, a TOML literal string, so its backslashes need no
  // escaping. The default of 0 matters to the caller, which sets lift to 0.5 to make an edit.
  return "[config]\nname = \"One\"\nformat_version = 2\n\n[[profile]]\nname = \"p\"\ndepot_paths = ['" +
         std::string(depot_path) +
         "']\n\n[[profile.region]]\nid = \"all\"\nsubmesh = 0\nselect = \"all\"\n\n[[profile.slider]]\nid = "
         "\"lift\"\nlabel = \"Lift\"\nmin = 0\nmax = 1\ndefault = 0\n\n[[profile.slider.key]]\nat = 1\n\n"
         "[[profile.slider.key.op]]\nkind = \"transform\"\nregion = \"all\"\ntranslate = [0, 0, 0.01]\n";
}

TEST(AutoIncludeModifiedBodies, TheLoadedBodyWinsOverATickedBodyOfItsFile) {
  testkit::TempFolder scratch;
  scratch.write("configs/one.corvs", one_slider_set(game_path(0)));
  App app;
  settings::ImportedBody plain;
  plain.label = "My plain";
  plain.depot_path = game_path(0);
  plain.root = "/imports/plain";
  settings::ImportedBody average = plain;
  average.label = "My average";
  average.depot_path = game_path(9);
  average.root = "/imports/average";
  app.body_list.entries = collect_body_entries({plain, average}, true);
  load_slider_sets_from(app, {scratch.path() / "configs"});
  ASSERT_EQ(app.shaping.slider_sets.size(), 1u);
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = app.body_list.entries[0];
  // The edits of the loaded body live in app.shaping, not in other_bodies, so the slider set, the
  // morph and the slider value are filled in here.
  app.shaping.selected_slider_set = 0;
  app.shaping.morph.emplace();
  app.shaping.slider_values["lift"] = 0.5f;
  app.body_list.other_bodies[game_path(9)] = {};  // edited, but its file has a ticked body
  app.body_list.include_map = {{"/imports/plain", true}, {"/imports/average", true}};

  auto_include_modified_bodies(app);
  // Being loaded, body 0 takes the tick from My plain. Body 9 is edited too but not loaded, so the
  // ticked My average keeps its place and no key for body 9 appears.
  EXPECT_EQ(app.body_list.include_map,
            (IncludeMap{{game_path(0), true}, {"/imports/plain", false}, {"/imports/average", true}}));
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Info, "Player body (feminine) is included in builds; unticked My "
                                                         "plain: it replaces the same game file"}));
}

TEST(SetIncludeBodyGroup, TickingPrefersModifiedGameBodiesThenModifiedThenGameBodies) {
  // Rows 19, 20 and 21 replace the files of rows 0, 2 and 1. One tick is handed out per game file,
  // so the choice is made three times among six members.
  std::vector<BodyRow> rows = rows_with_imports({0, 2, 1});
  const std::vector<size_t> female = split_into_body_groups(rows)[0].members;
  ASSERT_EQ(female, (std::vector<size_t>{0, 2, 1, 19, 20, 21}));

  IncludeMap map;
  EXPECT_EQ(set_include_body_group(map, rows, female, true), (std::vector<size_t>{0, 2, 1}));
  EXPECT_EQ(set_include_body_group(map, rows, female, true), std::vector<size_t>{}) << "every file has its tick";

  map.clear();
  rows[20].modified = true;  // the imported small-breast body is edited, the game one is not
  rows[21].modified = true;
  rows[1].modified = true;   // both big-breast bodies are edited: the game body wins
  // File 0 has no edited body, so its game body is taken. For the file of row 2 the edited import
  // 20 beats the unedited game body; for that of row 1 both are edited, so row 1 wins over 21.
  EXPECT_EQ(set_include_body_group(map, rows, female, true), (std::vector<size_t>{0, 20, 1}));

  map.clear();
  map["/imports/0"] = false;
  map[game_path(0)] = false;
  EXPECT_EQ(set_include_body_group(map, rows, female, true), (std::vector<size_t>{0, 20, 1}))
      << "false candidates may be chosen; the choice only looks at edits and kind";
}

TEST(SetIncludeBodyGroup, UntickingDecidesEveryMember) {
  std::vector<BodyRow> rows = rows_with_imports({0});
  rows[19].modified = true;
  // Only row 2 starts ticked, so it alone is returned, but the members without a key get false as
  // well. That is why the edited import 19 can no longer tick itself afterwards.
  IncludeMap map{{game_path(2), true}};
  const std::vector<size_t> female = split_into_body_groups(rows)[0].members;
  EXPECT_EQ(set_include_body_group(map, rows, female, false), std::vector<size_t>{2});
  for (const size_t member : female) EXPECT_EQ(map.at(rows[member].key), false) << member;
  EXPECT_EQ(auto_include_body(map, rows, 19, false), std::nullopt);
  EXPECT_EQ(body_group_include_state(map, rows, female), IncludeState::None);
}

TEST(SetBodyGroupIncluded, StatusListsWhatTheTickTicked) {
  App app = app_with_small_import();
  set_body_group_included(app, BodyGroup::female_v(), true);
  EXPECT_EQ(app.tasks.status.text,
            "Female V is included in builds: Player body (feminine), Player body (feminine, small breasts), Player body "
            "(feminine, big breasts)");
  EXPECT_FALSE(is_included(app, app.body_list.entries[19]));
  set_body_group_included(app, BodyGroup::female_v(), true);
  // The three files already have their ticks, so the list of newly ticked bodies is empty.
  EXPECT_EQ(app.tasks.status.text, "Female V is included in builds: ");
  set_body_group_included(app, BodyGroup::npc("mods\\nobody.mesh"), false);
  EXPECT_EQ(app.tasks.status.text, "Female V is included in builds: ") << "a group without bodies changes nothing";
  set_body_group_included(app, BodyGroup::female_v(), false);
  EXPECT_EQ(app.tasks.status.text, "Female V is left out of builds");
  EXPECT_EQ(app.body_list.include_map.at("/imports/small"), false);
}

TEST(BodyGroupIncludeState, CountsGameFilesNotBodies) {
  const std::vector<BodyRow> rows = rows_with_imports({0});
  const std::vector<size_t> female = split_into_body_groups(rows)[0].members;
  // The group has four bodies but three game files. In the third case the import stands in for
  // game body 0, so three ticks cover every file and give All; two files out of three give Some.
  const struct {
    IncludeMap map;
    IncludeState state;
  } cases[] = {
      {{}, IncludeState::None},
      {{{game_path(0), true}, {game_path(1), true}, {game_path(2), false}}, IncludeState::Some},
      {{{"/imports/0", true}, {game_path(1), true}, {game_path(2), true}}, IncludeState::All},
      {{{"/imports/0", false}, {game_path(0), false}}, IncludeState::None},
  };
  for (const auto& c : cases) EXPECT_EQ(body_group_include_state(c.map, rows, female), c.state);
  EXPECT_EQ(include_state_name(IncludeState::Some), "some");
}

TEST(IncludedBodyGroupsText, OneEntryPerTickedGroupInGroupOrder) {
  const std::vector<BodyRow> catalogue = rows_with_imports({});
  // The two ticked Female V bodies share one entry with their short names in brackets, and the
  // entries follow the order of the groups, not the order written here.
  const IncludeMap map{{game_path(9), true}, {game_path(3), true}, {game_path(0), true}, {game_path(1), true}};
  EXPECT_EQ(included_body_groups_text(map, catalogue), "Female V (plain, big), Male V, NPC man (average)");
  EXPECT_EQ(included_body_groups_text({}, catalogue), "");

  const std::vector<BodyRow> with_import = rows_with_imports({9});
  // Both ticks are on one file, a state that ticking through set_body_included would resolve. The
  // text then names the two bodies in brackets, and the group still counts once.
  const IncludeMap npc_map{{game_path(9), true}, {"/imports/0", true}};
  EXPECT_EQ(included_body_groups_text(npc_map, with_import), "NPC man (average) (game body, Imported 9)");
  EXPECT_EQ(included_body_groups(npc_map, with_import, split_into_body_groups(with_import)).size(), 1u);
}

TEST(IncludedBodyGroupsSummary, SmallBreastBodyAndMaleV) {
  App app = app_with_small_import();
  EXPECT_EQ(included_body_groups_summary(app), std::nullopt);
  set_body_included(app, app.body_list.entries[3], true);
  set_body_included(app, app.body_list.entries[2], true);
  EXPECT_EQ(included_body_groups_summary(app), "Female V (small), Male V");
}

}  // namespace tvl::app::bodies::include_ticks_test
