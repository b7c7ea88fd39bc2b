/*
 * Checks how body paths, typed names and rows are sorted into groups. body_group_of and
 * parse_body_group turn a text into a BodyGroup, and split_into_body_groups gathers row indices
 * under such groups; the later tests cover the labels, paths and rows around them. catalogue_path
 * takes a position in GAME_BODIES, where 0 to 2 are the female V sizes and 3 is male V.
 */
#include "app/bodies/groups.h"

#include <gtest/gtest.h>

#include "app/base/app.h"
#include "red4/shared_types.h"

namespace tvl::app::bodies::groups_test {

// The catalogue rows as body rows, in order.
std::vector<BodyRow> catalogue_rows() {
  std::vector<BodyRow> rows;
  for (const red4::GameBody& body : red4::GAME_BODIES) {
    rows.push_back({std::string(body.depot_path), std::string(body.label), std::string(body.depot_path), false, false});
  }
  return rows;
}

BodyRow imported_row(std::string key, std::string label, std::string_view depot_path) {
  return {std::move(key), std::move(label), std::string(depot_path), true, false};
}

std::string catalogue_path(size_t row) { return std::string(red4::GAME_BODIES[row].depot_path); }

TEST(BodyGroupOf, PathsInAnyFormFindTheirGroup) {
  // A leading slash, forward slashes and mixed case do not keep a path from its group.
  EXPECT_EQ(body_group_of("/Base/Characters/Common/Player_Base_Bodies/player_female_average/"
                          "t0_000_pwa_base__full_breast_small.mesh"),
            BodyGroup::female_v());
  EXPECT_EQ(body_group_of(catalogue_path(3)), BodyGroup::male_v());

  const BodyGroup npc = body_group_of("BASE/characters/common/base_bodies/man_average/T0_000_MA_BASE__FULL.mesh");
  EXPECT_EQ(npc, BodyGroup::npc(catalogue_path(9)));
  EXPECT_EQ(body_group_id(npc), "npc:" + catalogue_path(9));
  EXPECT_EQ(body_group_label(npc), "NPC man (average)");

  const struct {
    std::string_view path;
    std::string_view label;
  } outside[] = {
      {"mods\\bodies\\my_body.mesh", "my_body"},
      {"mods/bodies/twice.mesh.mesh", "twice"},
      {"lonely.mesh", "lonely"},
  };
  // A path outside the catalogue still gets an NPC group, labelled with the file name less its
  // extension; a doubled .mesh goes as a whole, so twice.mesh.mesh gives twice.
  for (const auto& c : outside) {
    const BodyGroup group = body_group_of(c.path);
    EXPECT_EQ(group.kind, BodyGroup::Kind::Npc) << c.path;
    EXPECT_EQ(body_group_label(group), c.label) << c.path;
  }
  EXPECT_EQ(body_group_id(BodyGroup::female_v()), "female_v");
  EXPECT_EQ(body_group_label(BodyGroup::male_v()), "Male V");
}

TEST(BodyGroupOf, GroupsAreKeysByVariantAndPathBytes) {
  GroupSettingsMap map;
  map[BodyGroup::npc("a\\b.mesh")].physics.enabled = true;
  map[BodyGroup::npc("a\\b.mesh")].physics.breasts = 2.0f;
  // npc() keeps the bytes as given, so the capital B makes a second key; with female V that is 3
  // entries, as the repeated lower-case path reuses the first.
  map[BodyGroup::npc("a\\B.mesh")];
  map[BodyGroup::female_v()];
  EXPECT_EQ(map.size(), 3u);
  EXPECT_TRUE(map.at(BodyGroup::npc("a\\b.mesh")).physics.enabled);
  EXPECT_NE(BodyGroup::female_v(), BodyGroup::male_v());
}

TEST(ParseBodyGroup, NamesIdsLabelsAndPaths) {
  const std::string row0 = catalogue_path(0);
  const struct {
    std::string text;
    std::optional<BodyGroup> group;
  } cases[] = {
      {"  Female V\t", BodyGroup::female_v()},
      {"MALE_V", BodyGroup::male_v()},
      {"\u00a0male v\u2003", BodyGroup::male_v()},
      {"npc:" + row0, std::nullopt},
      {"NPC:" + catalogue_path(9), std::nullopt},
      {"npc:" + catalogue_path(9), BodyGroup::npc(catalogue_path(9))},
      {"npc:mods\\Other.mesh", BodyGroup::npc("mods\\other.mesh")},
      {"npc man (big)", BodyGroup::npc(catalogue_path(13))},
      {"Player body (feminine, big breasts)", BodyGroup::female_v()},
      {"/" + catalogue_path(17), BodyGroup::npc(catalogue_path(17))},
      {"maleV", std::nullopt},
      {"mods\\other.mesh", std::nullopt},
      {"", std::nullopt},
  };
  // Outer blanks, Unicode ones included, are trimmed, and names match in any case, but the npc:
  // prefix must be lower case. Behind it a path outside the catalogue is accepted and lowered;
  // without it, refused. Row 0 behind npc: gives nothing, since that path belongs to female V.
  for (const auto& c : cases) EXPECT_EQ(parse_body_group(c.text), c.group) << c.text;
}

TEST(SplitIntoBodyGroups, CatalogueGivesSeventeenGroupsFemaleVPlainSmallBig) {
  const std::vector<BodyRow> rows = catalogue_rows();
  const std::vector<GroupMembers> groups = split_into_body_groups(rows);
  ASSERT_EQ(groups.size(), 17u);
  EXPECT_EQ(groups[0], (GroupMembers{BodyGroup::female_v(), {0, 2, 1}}));
  EXPECT_EQ(groups[1], (GroupMembers{BodyGroup::male_v(), {3}}));
  for (size_t row = 4; row < 19; ++row) {
    // Rows 0 to 2 fold into group 0 and row 3 is group 1, so row 4 is group 2 and row 18 is group
    // 16.
    EXPECT_EQ(groups[row - 2], (GroupMembers{BodyGroup::npc(catalogue_path(row)), {row}}));
  }
  EXPECT_EQ(row_labels(rows, groups[0].members),
            (std::vector<std::string>{"Player body (feminine)", "Player body (feminine, small breasts)",
                                      "Player body (feminine, big breasts)"}));
  EXPECT_THROW(row_labels(rows, std::vector<size_t>{19}), std::logic_error);
}

TEST(SplitIntoBodyGroups, ImportedBodiesFollowTheGameBodyWhereverTheyStand) {
  std::vector<BodyRow> rows = catalogue_rows();
  // The front insert shifts each catalogue row up by one: path 9 now stands at 10, and the two
  // later imports at 20 and 21.
  rows.insert(rows.begin(), imported_row("/imports/a", "Imported A", catalogue_path(9)));
  rows.push_back(imported_row("/imports/b", "Imported B", catalogue_path(2)));
  rows.push_back(imported_row("/imports/c", "Imported C", "mods\\new_body.mesh"));
  const std::vector<GroupMembers> groups = split_into_body_groups(rows);
  ASSERT_EQ(groups.size(), 18u);
  // Groups come in the order of their first row, so the import at 0 puts this one first; within it
  // the game body at 10 still leads.
  EXPECT_EQ(groups[0], (GroupMembers{BodyGroup::npc(catalogue_path(9)), {10, 0}}));
  EXPECT_EQ(groups[1], (GroupMembers{BodyGroup::female_v(), {1, 3, 2, 20}}));
  EXPECT_EQ(groups.back(), (GroupMembers{BodyGroup::npc("mods\\new_body.mesh"), {21}}));
}

TEST(ReplacesLabels, ExactPathGivesTheLabelElseThePath) {
  const std::string upper = "BASE\\characters\\common\\base_bodies\\man_fat\\t0_000_mf_base__full.mesh";
  const std::vector<BodyEntry> entries = {
      {"Player body (feminine)", catalogue_path(0), std::nullopt},
      {"Mine", catalogue_path(17), std::filesystem::path("/imports/mine")},
      {"Shouty", upper, std::filesystem::path("/imports/shouty")},
  };
  // The entry without a folder is a game body and gets an empty text. The match is on exact bytes,
  // so the spelling with capitals gives back its path, not the label.
  EXPECT_EQ(replaces_labels(entries), (std::vector<std::string>{"", "NPC man (fat)", upper}));
}

TEST(PlayerBodyPath, FemaleBySizeMaleAlwaysRowThree) {
  EXPECT_EQ(player_body_path(true, project::WardrobeFit::Small), catalogue_path(2));
  EXPECT_EQ(player_body_path(true, project::WardrobeFit::Default), catalogue_path(0));
  for (const auto fit : {project::WardrobeFit::Default, project::WardrobeFit::Small, project::WardrobeFit::Big}) {
    EXPECT_EQ(player_body_path(false, fit), catalogue_path(3));
  }
}

TEST(BodyRows, OneRowPerEntryWithKeyAndModifiedFlag) {
  App app;
  settings::ImportedBody mine;
  mine.label = "Mine";
  mine.depot_path = catalogue_path(9);
  mine.root = "/imports/mine";
  app.body_list.entries = collect_body_entries({mine}, true);
  // An entry under the body's key is enough to set the modified flag, even with a default value.
  app.body_list.other_bodies[catalogue_path(4)] = {};
  const std::vector<BodyRow> rows = body_rows(app);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[4], (BodyRow{catalogue_path(4), "NPC woman (average)", catalogue_path(4), false, true}));
  // The import's key is its root folder, which keeps it apart from game row 9, whose depot path it
  // shares.
  EXPECT_EQ(rows[19], (BodyRow{"/imports/mine", "Mine", catalogue_path(9), true, false}));
}

}  // namespace tvl::app::bodies::groups_test
