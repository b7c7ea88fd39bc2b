/*
 * Tests how the per-group settings of a project travel between TOML text and structs. Many checks
 * wrap a few lines in a minimal document, read it through read_female_group and compare the struct
 * or the exact error; others write a Project and read the text back, so reader and writer have to
 * agree. The debug texts must tell apart floats that differ by the smallest step. A second set of
 * tests maps the three breast sizes to mesh paths and back, and parses their names.
 */
#include "app/model/project/groups.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "app/model/project/project.h"
#include "tests/app/project/toml_file_support.h"

namespace tvl::app::project {
namespace {

// A project document holding `group` under groups.female_v.
std::string project_with_group(std::string_view group_lines) {
  return "format_version = 4\n[body]\nlabel = \"F\"\ndepot_path = \"x\"\n" + std::string(group_lines);
}

std::expected<GroupSettings, std::string> read_female_group(std::string_view group_lines) {
  auto project = read_project_text(project_with_group(group_lines));
  if (!project) return std::unexpected(project.error());
  // at throws if the text names no female_v group, so each caller has to include one. The group is
  // copied out, since project ends with this call.
  return project->groups.at("female_v");
}

TEST(GroupRecords, EmptyOrPartialTablesTakeTheirDefaultsKeyByKey) {
  // An empty table, an empty array and empty subtables all mean the same as giving no keys:
  // everything takes its default. enabled must come out as absent and not as an empty list, which
  // is a choice of its own.
  for (const char* lines : {"[groups.female_v]\n", "[groups.female_v.wardrobe]\n", "[groups]\nfemale_v = []\n",
                            "[groups.female_v.physics]\n[groups.female_v.wardrobe.params]\n"}) {
    auto group = read_female_group(lines);
    ASSERT_TRUE(group) << lines << group.error();
    EXPECT_EQ(*group, GroupSettings{}) << lines;
    EXPECT_FALSE(group->wardrobe.enabled.has_value());
  }
  auto partial = read_female_group("[groups.female_v.wardrobe.params]\nneighbors = 12\n");
  ASSERT_TRUE(partial);
  refit::RefitParams expected;
  expected.neighbors = 12;
  EXPECT_EQ(partial->wardrobe.params, expected);

  // The defaults written and read back keep their f32 bits.
  auto text = write_project_text(*read_project_text(project_with_group("[groups.female_v]\n")));
  ASSERT_TRUE(text);
  auto again = read_project_text(*text);
  ASSERT_TRUE(again);
  const refit::RefitParams& params = again->groups.at("female_v").wardrobe.params;
  // Compared as bits, since the file holds decimal text. The float 0.12f is really about
  // 0.1199999973, so the writer has to emit the short 0.12 and the reader has to land on the same
  // float again.
  EXPECT_EQ(std::bit_cast<uint32_t>(params.falloff_start), std::bit_cast<uint32_t>(0.12f));
  EXPECT_EQ(std::bit_cast<uint32_t>(params.falloff_end), std::bit_cast<uint32_t>(0.35f));
  EXPECT_EQ(std::bit_cast<uint32_t>(params.min_gap), std::bit_cast<uint32_t>(0.002f));
  EXPECT_NE(text->find("neighbors = 8\nfalloff_start = 0.12\nfalloff_end = 0.35\nsmooth_iterations = 4\n"
                       "min_gap = 0.002\ncollision_passes = 3\n"),
            std::string::npos);
}

// No enabled key, an empty list and a list of names are three different choices. Writing an empty
// list as no key would turn the second into the first at the next read.
TEST(GroupRecords, GarmentSelectionKeepsItsThreeStates) {
  struct Case {
    std::optional<std::vector<std::string>> enabled;
    std::string written;  // the wardrobe section as written
  };
  // The layout depends on the content: the list of one stays on a single line, while the list of
  // three takes a line per item with a trailing comma. The name with a backslash is written in
  // single quotes, where it needs no escape; the others, even the one with an apostrophe, use
  // double quotes. The order of b before a is kept.
  const std::vector<Case> cases = {
      {std::nullopt, "[groups.female_v.wardrobe]\nrefit = true\nfit = \"default\"\n\n"},
      {std::vector<std::string>{}, "[groups.female_v.wardrobe]\nrefit = true\nfit = \"default\"\nenabled = []\n\n"},
      {std::vector<std::string>{"base\\a.mesh"},
       "[groups.female_v.wardrobe]\nrefit = true\nfit = \"default\"\nenabled = ['base\\a.mesh']\n\n"},
      {std::vector<std::string>{"b.mesh", "a.mesh", "it's.mesh"},
       "[groups.female_v.wardrobe]\nrefit = true\nfit = \"default\"\nenabled = [\n    \"b.mesh\",\n    \"a.mesh\",\n"
       "    \"it's.mesh\",\n]\n\n"},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) {
    Project project;
    project.body = {"F", "x", std::nullopt};
    project.groups["female_v"].wardrobe.enabled = c.enabled;
    auto text = write_project_text(project);
    ASSERT_TRUE(text);
    // Appending the params header pins what follows the section. enabled has to stand before that
    // header, because in TOML a key after it would belong to params.
    EXPECT_NE(text->find(c.written + "[groups.female_v.wardrobe.params]\n"), std::string::npos) << *text;
    auto read = read_project_text(*text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->groups.at("female_v").wardrobe.enabled, c.enabled);
    texts.push_back(*text);
  }
  testkit::TempFolder folder;
  testing::expect_tomllib_agrees_on_texts(folder.path(), texts);
}

// Besides the plain string, a fit may be a table with exactly one key, the variant's name, holding
// an empty table or an empty array. No key, two keys, an unknown name or a value with content is
// refused, and names must match in case.
TEST(GroupRecords, WardrobeFitReadsOnlyItsThreeNamesOrAUnitTable) {
  struct Case {
    const char* value;
    std::optional<WardrobeFit> fit;  // nullopt: the read fails
  };
  const std::vector<Case> cases = {
      {"\"default\"", WardrobeFit::Default}, {"\"small\"", WardrobeFit::Small},   {"\"big\"", WardrobeFit::Big},
      {"{ big = {} }", WardrobeFit::Big},    {"{ small = [] }", WardrobeFit::Small},
      {"\"Small\"", std::nullopt},           {"\"SMALL\"", std::nullopt},         {"\"medium\"", std::nullopt},
      {"1", std::nullopt},                   {"{}", std::nullopt},                {"{ small = {}, big = {} }", std::nullopt},
      {"{ big = 1 }", std::nullopt},         {"{ big = { x = 1 } }", std::nullopt}, {"{ huge = {} }", std::nullopt},
  };
  for (const Case& c : cases) {
    auto group = read_female_group(std::string("[groups.female_v.wardrobe]\nfit = ") + c.value + "\n");
    if (c.fit) {
      ASSERT_TRUE(group) << c.value << ": " << group.error();
      EXPECT_EQ(group->wardrobe.fit, *c.fit) << c.value;
    } else {
      EXPECT_FALSE(group) << c.value;
    }
  }
  EXPECT_EQ(read_female_group("[groups.female_v.wardrobe]\nfit = \"Small\"\n").error(),
            "unknown variant `Small`, expected one of `default`, `small`, `big` for key "
            "`groups.female_v.wardrobe.fit` at line 6, column 7");
  EXPECT_EQ(read_female_group("[groups.female_v.wardrobe]\nfit = 1\n").error(),
            "invalid type: integer `1`, expected enum WardrobeFit for key `groups.female_v.wardrobe.fit` at line 6, "
            "column 7");
  EXPECT_EQ(wardrobe_fit_name(WardrobeFit::Big), "big");
  EXPECT_EQ(wardrobe_fit_label(WardrobeFit::Small), "Small breasts");
  EXPECT_EQ(wardrobe_fit_label(WardrobeFit::Default), "Default");
}

// What is enforced is the kind of value and the range of its integer type. 4294967296 is 2^32, one
// more than a u32 can hold, and 8.0 is refused for a u64 although it is whole. Values that do not
// fit together still read, such as a falloff that starts at 0.2 and ends at 0.05.
TEST(GroupRecords, KindsAndIntegerRangesAreCheckedButValuesAreNot) {
  struct Case {
    const char* lines;
    const char* error;  // nullptr: reads
  };
  const std::vector<Case> cases = {
      {"[groups.female_v.wardrobe.params]\nneighbors = -1\n",
       "invalid value: integer `-1`, expected u64 for key `groups.female_v.wardrobe.params.neighbors` at line 6, "
       "column 13"},
      {"[groups.female_v.wardrobe.params]\nneighbors = 8.0\n",
       "invalid type: floating point `8.0`, expected u64 for key `groups.female_v.wardrobe.params.neighbors` at "
       "line 6, column 13"},
      {"[groups.female_v.wardrobe.params]\nsmooth_iterations = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32 for key "
       "`groups.female_v.wardrobe.params.smooth_iterations` at line 6, column 21"},
      {"[groups.female_v.wardrobe]\nrefit = 1\n",
       "invalid type: integer `1`, expected a boolean for key `groups.female_v.wardrobe.refit` at line 6, column 9"},
      {"[groups.female_v.wardrobe]\nenabled = [\"a\", 2]\n",
       "invalid type: integer `2`, expected a string for key `groups.female_v.wardrobe.enabled[1]` at line 6, "
       "column 17"},
      {"[groups.female_v.wardrobe]\nenabled = \"a\"\n",
       "invalid type: string \"a\", expected a sequence of strings for key `groups.female_v.wardrobe.enabled` at "
       "line 6, column 11"},
      {"[groups]\nfemale_v = 3\n",
       "invalid type: integer `3`, expected struct GroupSettings for key `groups.female_v` at line 6, column 12"},
      {"[groups.female_v]\nwardrobe = true\n",
       "invalid type: boolean `true`, expected struct GroupWardrobe for key `groups.female_v.wardrobe` at line 6, "
       "column 12"},
      {"[groups.female_v]\nphysics = \"on\"\n",
       "invalid type: string \"on\", expected struct GroupPhysics for key `groups.female_v.physics` at line 6, "
       "column 11"},
      {"[groups.female_v.wardrobe]\nparams = 0\n",
       "invalid type: integer `0`, expected struct RefitParams for key `groups.female_v.wardrobe.params` at line 6, "
       "column 10"},
      {"[groups.female_v.wardrobe.params]\nneighbors = 0\nmin_gap = -1.0\nfalloff_start = 0.2\nfalloff_end = 0.05\n",
       nullptr},
      {"[groups.female_v.physics]\nbreasts = 9.5\nglutes = nan\nwardrobe = -inf\n", nullptr},
  };
  for (const Case& c : cases) {
    auto group = read_female_group(c.lines);
    if (c.error) {
      ASSERT_FALSE(group) << c.lines;
      EXPECT_EQ(group.error(), c.error);
    } else {
      EXPECT_TRUE(group) << c.lines << group.error();
    }
  }
  // Cases 10 and 11, counted from 0, are the two that read. A case inserted before them shifts
  // these indices.
  auto unchecked = read_female_group(cases[10].lines);
  EXPECT_EQ(unchecked->wardrobe.params.neighbors, 0u);
  EXPECT_EQ(unchecked->wardrobe.params.min_gap, -1.0f);
  EXPECT_EQ(unchecked->wardrobe.params.falloff_start, 0.2f);
  EXPECT_EQ(unchecked->wardrobe.params.falloff_end, 0.05f);
  auto physics = read_female_group(cases[11].lines)->physics;
  EXPECT_EQ(physics.breasts, 9.5f);
  EXPECT_TRUE(std::isnan(physics.glutes));
  EXPECT_EQ(physics.wardrobe, -std::numeric_limits<float>::infinity());
}

TEST(GroupRecords, IntegersReadAsFloatsAndUnknownKeysDropAtTheNextSave) {
  // legacy and sparkle are read without an error but not kept in the Project, so writing it back
  // loses them. The integer 2 is taken for a float and is written as 2.0.
  auto project = read_project_text(project_with_group(
      "[groups.female_v.wardrobe]\nrefit = false\nfit = \"big\"\nlegacy = 1\n"
      "[groups.female_v.physics]\nbreasts = 2\nsparkle = true\n"));
  ASSERT_TRUE(project) << project.error();
  const GroupSettings& group = project->groups.at("female_v");
  EXPECT_FALSE(group.wardrobe.refit);
  EXPECT_EQ(group.wardrobe.fit, WardrobeFit::Big);
  EXPECT_EQ(group.physics.breasts, 2.0f);
  auto text = write_project_text(*project);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[groups.female_v.wardrobe]\nrefit = false\nfit = \"big\"\n\n[groups.female_v.wardrobe.params]\n"
                       "neighbors = 8\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("collision_passes = 3\n\n[groups.female_v.physics]\nenabled = false\nbreasts = 2.0\n"),
            std::string::npos);
  EXPECT_EQ(text->find("legacy"), std::string::npos);
  EXPECT_EQ(text->find("sparkle"), std::string::npos);
}

// Values are matched by position: the outer array holds wardrobe, then physics. Wardrobe takes
// refit, fit, params, enabled, so params comes before enabled here although the writer puts
// enabled first. An array may stop short, as [12, 0.5] sets neighbors and falloff_start and leaves
// the rest at default, or run over, as the sixth physics value is dropped.
TEST(GroupRecords, RecordsMayBeArraysOfTheirValuesInFieldOrder) {
  auto group = read_female_group(
      "[groups]\nfemale_v = [[false, 'small', [12, 0.5], ['a.mesh']], [true, 1.5, 2, 0.25, true, 'ignored']]\n");
  ASSERT_TRUE(group) << group.error();
  GroupSettings expected;
  expected.wardrobe.refit = false;
  expected.wardrobe.fit = WardrobeFit::Small;
  expected.wardrobe.params.neighbors = 12;
  expected.wardrobe.params.falloff_start = 0.5f;
  expected.wardrobe.enabled = std::vector<std::string>{"a.mesh"};
  expected.physics = {true, 1.5f, 2.0f, 0.25f, true};
  EXPECT_EQ(*group, expected);
}

TEST(GroupRecords, DebugTextsSpellEveryFieldInDeclaredOrder) {
  EXPECT_EQ(refit_params_debug_text(refit::RefitParams{}),
            "RefitParams { neighbors: 8, falloff_start: 0.12, falloff_end: 0.35, smooth_iterations: 4, min_gap: 0.002, "
            "collision_passes: 3 }");
  EXPECT_EQ(group_physics_debug_text(GroupPhysics{}),
            "GroupPhysics { enabled: false, breasts: 1.0, glutes: 1.0, wardrobe: 1.0, cloth_in_mod: false }");
  GroupPhysics odd{true, std::numeric_limits<float>::quiet_NaN(), -0.0f, 1e-7f, true};
  EXPECT_EQ(group_physics_debug_text(odd),
            "GroupPhysics { enabled: true, breasts: NaN, glutes: -0.0, wardrobe: 1e-7, cloth_in_mod: true }");
  // Values one ulp apart give different texts.
  refit::RefitParams next;
  // Rounding to a fixed few digits would print both values as 0.002 and hide the change.
  next.min_gap = std::nextafter(next.min_gap, 1.0f);
  EXPECT_NE(refit_params_debug_text(next), refit_params_debug_text(refit::RefitParams{}));
}

}  // namespace
}  // namespace tvl::app::project

namespace tvl::app::project::female_variants_test {

constexpr std::string_view kPlain =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
constexpr std::string_view kSmall =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_small.mesh";
constexpr std::string_view kBig =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_big.mesh";

TEST(FemaleBodyVariants, PathsAndSizesMapBothWays) {
  EXPECT_EQ(female_body_variant_path(WardrobeFit::Default), kPlain);
  EXPECT_EQ(female_body_variant_path(WardrobeFit::Small), kSmall);
  EXPECT_EQ(female_body_variant_path(WardrobeFit::Big), kBig);
  for (const WardrobeFit fit : {WardrobeFit::Default, WardrobeFit::Small, WardrobeFit::Big}) {
    EXPECT_EQ(female_body_variant_of(female_body_variant_path(fit)), fit);
  }
}

// Slashes become backslashes, letters become lower case and a leading separator is dropped before
// the comparison. Nothing is trimmed at the end, so the trailing space in the last case makes the
// path unknown. Paths of other bodies give nullopt and not Default.
TEST(FemaleBodyVariants, VariantOfNormalisesThenComparesBytes) {
  const struct {
    std::string_view path;
    std::optional<WardrobeFit> fit;
  } cases[] = {
      {"Base/Characters/Common/player_base_bodies/Player_Female_Average/t0_000_pwa_base__full_BREAST_big.mesh",
       WardrobeFit::Big},
      {"\\base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_big.mesh",
       WardrobeFit::Big},
      {"base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh", std::nullopt},
      {"base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh", std::nullopt},
      {"", std::nullopt},
      {"base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(female_body_variant_of(c.path), c.fit) << c.path;
}

TEST(FemaleBodyVariants, ParseWardrobeFitIsExact) {
  EXPECT_EQ(parse_wardrobe_fit("default"), WardrobeFit::Default);
  EXPECT_EQ(parse_wardrobe_fit("small"), WardrobeFit::Small);
  EXPECT_EQ(parse_wardrobe_fit("big"), WardrobeFit::Big);
  // There is no normalising here, unlike for paths: another case, added spaces and the longer
  // breast_small from the mesh names are all refused, and an empty text does not mean default.
  for (const std::string_view text : {"Small", " small", "breast_small", "", "big "}) {
    EXPECT_EQ(parse_wardrobe_fit(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace tvl::app::project::female_variants_test
