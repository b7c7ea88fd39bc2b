/*
 * Checks the JSON rows built for the body list and the import window, and the label lookup for the
 * table of game bodies. The list tests fill an App with the nineteen game bodies and two imports,
 * set its include and edit maps by hand, then turn the entries into rows and compare fields. Those
 * maps take two kinds of key, a depot path for a game body and the root folder for an import,
 * because an import shares its depot path with the body it replaces.
 */
#include "app/bodies/body_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/app.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies::body_rows_test {

std::string game_path(size_t row) { return std::string(red4::GAME_BODIES[row].depot_path); }

settings::ImportedBody imported(std::string label, size_t replaces, std::string root) {
  settings::ImportedBody body;
  body.label = std::move(label);
  body.depot_path = game_path(replaces);
  body.root = std::move(root);
  return body;
}

// The game bodies, then "Curvy" replacing the plain feminine player body and "Broad" replacing
// the average NPC man.
App app_with_imports() {
  App app;
  // The imports land at 19 and 20, behind game rows 0 to 18, and carry the depot paths of rows 0
  // and 9.
  app.body_list.entries = collect_body_entries({imported("Curvy", 0, "/imports/curvy"), imported("Broad", 9, "/imports/broad")}, true);
  return app;
}

std::vector<Json> list_rows(const App& app) {
  std::vector<Json> rows;
  for (size_t i = 0; i < app.body_list.entries.size(); ++i) rows.push_back(body_list_row(app, app.body_list.entries[i], i));
  return rows;
}

TEST(BodyListRow, TheFirstImportedBodyFollowsTheNineteenGameBodies) {
  App app = app_with_imports();
  // Keyed by root: the depot path would name game row 0, which shares it, and not row 19.
  app.body_list.include_map["/imports/curvy"] = true;
  // An empty edit record is enough to make the row modified; its content does not matter here.
  app.body_list.other_bodies["/imports/curvy"] = {};
  const std::vector<Json> rows = list_rows(app);
  ASSERT_EQ(rows.size(), 21u);
  Json expected = Json::parse(
      R"j({"index":19,"label":"Curvy","depot_path":null,"imported":true,"modified":true,"group":"female_v","include":true,"active":true})j");
  // The literal holds null in this place so that the key has its position in the order before the
  // real path is filled in.
  expected["depot_path"] = game_path(0);
  EXPECT_EQ(dump_compact(rows[19]), dump_compact(expected))
      << "the whole row, its keys in order";
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["index"], i);
    EXPECT_EQ(rows[i]["label"], app.body_list.entries[i].label);
    EXPECT_EQ(rows[i]["depot_path"], app.body_list.entries[i].depot_path);
    EXPECT_EQ(rows[i]["imported"], i >= 19) << i;
  }
}

TEST(BodyListRow, GroupFollowsTheReplacedGameBody) {
  const App app = app_with_imports();
  const std::vector<Json> rows = list_rows(app);
  struct Case {
    size_t index;
    std::string group;
  };
  // Row 20 takes its group from row 9, the body it replaces. An NPC group contains the depot path,
  // so the expected text is put together at run time.
  const std::vector<Case> cases = {
      {0, "female_v"}, {1, "female_v"}, {2, "female_v"}, {3, "male_v"},
      {9, "npc:" + game_path(9)}, {19, "female_v"}, {20, "npc:" + game_path(9)},
  };
  for (const Case& test : cases) EXPECT_EQ(rows[test.index]["group"], test.group) << test.index;
}

TEST(BodyListRow, ActiveEqualsIncludeAndModifiedFollowsStoredEdits) {
  App app = app_with_imports();
  app.body_list.include_map[game_path(9)] = true;      // ticked NPC body
  app.body_list.include_map[game_path(3)] = false;     // left out by a decision
  app.body_list.include_map["/imports/broad"] = true;  // ticked imported body
  // Row 20 has this depot path too, yet must stay unmodified, because edits of an import are
  // looked up by its root.
  app.body_list.other_bodies[game_path(9)] = {};
  const std::vector<Json> rows = list_rows(app);
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool ticked = i == 9 || i == 20;
    EXPECT_EQ(rows[i]["include"], ticked) << i;
    EXPECT_EQ(rows[i]["active"], rows[i]["include"]) << i;
    EXPECT_EQ(rows[i]["modified"], i == 9) << i;
  }
}

TEST(ImportWindowRow, NameTickAndReplacedBody) {
  ImportCandidate candidate;
  candidate.source = "/mods/curvy.archive";
  candidate.name = "Curvy (renamed)";
  candidate.replaces = 4;
  candidate.ticked = true;
  candidate.replaces_known = true;
  candidate.has_morphtarget = true;
  EXPECT_EQ(dump_compact(import_window_row(candidate)),
            R"j({"name":"Curvy (renamed)","selected":true,"replaces":"NPC woman (average)"})j");
  candidate.ticked = false;
  EXPECT_EQ(import_window_row(candidate)["selected"], false);
}

TEST(GameBodyLabel, ARowOfTheTableAndAStrayIndexKeptInside) {
  EXPECT_EQ(game_body_label(0), "Player body (feminine)");
  EXPECT_EQ(game_body_label(18), "NPC man (massive)");
  // 19 is one past the last row and is pulled back to 18.
  EXPECT_EQ(game_body_label(19), "NPC man (massive)");
}

}  // namespace tvl::app::bodies::body_rows_test
