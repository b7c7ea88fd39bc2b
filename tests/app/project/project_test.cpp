/*
 * Checks that a Project turns into an exact TOML text and back again without loss, and that bad
 * input or a failed save gives a set error text and leaves the old file alone. Text tests call the
 * text reader and writer directly; file tests go through a temp folder and also look for leftover
 * temporaries. `full_project` and `kFullProjectText` are two forms of the same project, so a
 * change to one needs the same change in the other. Several written texts are also handed to a
 * tomllib comparison, so that the reader here is not the only judge of the writer.
 */
#include "app/model/project/project.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testkit/lib/odd_files.h"
#include "tests/app/project/toml_file_support.h"

namespace tvl::app::project {
namespace {

using testing::expect_tomllib_agrees;
using testing::read_text;
using testkit::TempFolder;
using testing::write_text;
namespace fs = std::filesystem;

const std::string kFemale =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";
const std::string kNpc = "base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh";

// Fills nearly every part of a project with values other than the defaults, so a field lost in
// writing or reading shows up as a difference. The second group keeps its defaults on purpose: the
// golden text shows that they are written out in full.
Project full_project() {
  Project p;
  p.body = {"Female V", kFemale, std::nullopt};
  p.config = ProjectConfig{"Curvy", "/home/val/.config/tavrel/configs/curvy.corvs"};
  // The ids are given out of order and in mixed case. The text lists them by bytes, `Breasts`,
  // `hips`, `waist`, because capital letters sort before small ones.
  p.values = {{"waist", 0.25f}, {"Breasts", -1.0f}, {"hips", 0.1f}};
  p.output = {"my-mod", "redmod", "export", false};
  p.wardrobe.regex = "jacket|coat";
  // The slider values of this body are left empty, which the text shows as a bare
  // `[other_bodies.values]` header.
  p.other_bodies.push_back({{"Imported Body", kFemale, "/cache/imported/one"}, ProjectConfig{"Curvy", "/c/curvy.corvs"}, {}});
  p.include.push_back({"Female V", kFemale, std::nullopt, true});
  p.include.push_back({"Imported Body", kFemale, "/cache/imported/one", false});
  GroupSettings female;
  female.wardrobe.refit = false;
  female.wardrobe.fit = WardrobeFit::Big;
  // An optional list: this group writes it as `enabled`, while the default group below leaves it
  // unset and has no such key in its text.
  female.wardrobe.enabled = std::vector<std::string>{"base\\a.mesh", "base\\b.mesh"};
  female.physics.enabled = true;
  female.physics.breasts = 1.5f;
  p.groups["female_v"] = female;
  // The key holds a colon, backslashes and a dot, so its table headers need it in quotes, while
  // `female_v` can stand bare.
  p.groups["npc:" + kNpc] = GroupSettings{};
  return p;
}

// Compared byte for byte, so spacing, key order and the kind of quotes are all part of the format.
// Texts with backslashes stand in single quotes and the others in double quotes, floats are short
// decimals such as 0.1, and an unset `imported` is left out instead of being written empty.
constexpr std::string_view kFullProjectText = R"(format_version = 4

[body]
label = "Female V"
depot_path = 'base\characters\common\player_base_bodies\player_female_average\t0_000_pwa_base__full.mesh'

[config]
name = "Curvy"
path = "/home/val/.config/tavrel/configs/curvy.corvs"

[values]
Breasts = -1.0
hips = 0.1
waist = 0.25

[output]
mod_name = "my-mod"
layout = "redmod"
tab = "export"
unique_v_rig = false

[wardrobe]
regex = "jacket|coat"

[[other_bodies]]

[other_bodies.body]
label = "Imported Body"
depot_path = 'base\characters\common\player_base_bodies\player_female_average\t0_000_pwa_base__full.mesh'
imported = "/cache/imported/one"

[other_bodies.config]
name = "Curvy"
path = "/c/curvy.corvs"

[other_bodies.values]

[[include]]
label = "Female V"
depot_path = 'base\characters\common\player_base_bodies\player_female_average\t0_000_pwa_base__full.mesh'
include = true

[[include]]
label = "Imported Body"
depot_path = 'base\characters\common\player_base_bodies\player_female_average\t0_000_pwa_base__full.mesh'
imported = "/cache/imported/one"
include = false

[groups.female_v.wardrobe]
refit = false
fit = "big"
enabled = [
    'base\a.mesh',
    'base\b.mesh',
]

[groups.female_v.wardrobe.params]
neighbors = 8
falloff_start = 0.12
falloff_end = 0.35
smooth_iterations = 4
min_gap = 0.002
collision_passes = 3

[groups.female_v.physics]
enabled = true
breasts = 1.5
glutes = 1.0
wardrobe = 1.0
cloth_in_mod = false

[groups.'npc:base\characters\common\base_bodies\woman_average\t0_000_wa_base__full.mesh'.wardrobe]
refit = true
fit = "default"

[groups.'npc:base\characters\common\base_bodies\woman_average\t0_000_wa_base__full.mesh'.wardrobe.params]
neighbors = 8
falloff_start = 0.12
falloff_end = 0.35
smooth_iterations = 4
min_gap = 0.002
collision_passes = 3

[groups.'npc:base\characters\common\base_bodies\woman_average\t0_000_wa_base__full.mesh'.physics]
enabled = false
breasts = 1.0
glutes = 1.0
wardrobe = 1.0
cloth_in_mod = false
)";

// The two empty lists stand above the first header because in TOML a key after a header belongs to
// that table. Empty maps become bare headers, and an unset config has no section at all.
constexpr std::string_view kMinimalProjectText = R"(format_version = 4
other_bodies = []
include = []

[body]
label = "Female V"
depot_path = "x.mesh"

[values]

[output]
mod_name = "corvane-mod"
layout = "archive"
tab = "deploy"
unique_v_rig = true

[wardrobe]
regex = ""

[groups]
)";

// Every f32 of the slider maps, compared by bits: a NaN must come back as a positive NaN.
void expect_same_value_bits(const SliderValueMap& written, const SliderValueMap& read) {
  // Equal sizes, together with every written id being found, mean that both maps hold the same
  // ids.
  ASSERT_EQ(written.size(), read.size());
  for (const auto& [id, value] : written) {
    ASSERT_TRUE(read.contains(id)) << id;
    if (std::isnan(value)) {
      // The sign of a NaN is not kept: the test below puts in a negative one, the text says plain
      // `nan`, and a positive one comes back.
      EXPECT_TRUE(std::isnan(read.at(id)) && !std::signbit(read.at(id))) << id;
    } else {
      // Plain float equality would let -0.0 pass for 0.0; the bit patterns tell them apart.
      EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(read.at(id))) << id;
    }
  }
}

TEST(ProjectFile, FullProjectIsWrittenAsTheGoldenTextAndReadsBackEqual) {
  TempFolder folder;
  const fs::path target = folder / "body.corv";
  ASSERT_TRUE(write_project_file(full_project(), target));
  EXPECT_EQ(read_text(target), kFullProjectText);
  // A save that worked must also have cleaned up its temporary file.
  EXPECT_TRUE(tvl::testkit::temporaries_below(folder.path()).empty());
  auto read = read_project_file(target);
  // The result is checked before it is dereferenced, since taking the value out of a failed one is
  // undefined. The other tests keep to the same order.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, full_project());
  expect_tomllib_agrees(target);
}

TEST(ProjectFile, EmptyListsAndMapsAreRootArraysAndBareHeaders) {
  Project project;
  project.body = {"Female V", "x.mesh", std::nullopt};
  auto text = write_project_text(project);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, kMinimalProjectText);
  auto read = read_project_text(*text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, project);
  TempFolder folder;
  testing::expect_tomllib_agrees_on_text(folder.path(), *text);
}

// The comparison with a default Project alone would still pass if a default changed, because both
// sides would change together. The literal checks below pin the values themselves.
TEST(ProjectFile, OnlyVersionAndBodyOpenWithEveryDefault) {
  auto read = read_project_text("format_version = 4\n[body]\nlabel = \"F\"\ndepot_path = \"x\"\n");
  ASSERT_TRUE(read) << read.error();
  Project expected;
  expected.body = {"F", "x", std::nullopt};
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(read->output.mod_name, "corvane-mod");
  EXPECT_EQ(read->output.layout, "archive");
  EXPECT_EQ(read->output.tab, "deploy");
  EXPECT_TRUE(read->output.unique_v_rig);
  EXPECT_FALSE(read->config.has_value());
}

TEST(ProjectFile, SliderValuesKeepTheirF32BitsAndByteOrder) {
  Project project;
  project.body = {"F", "x", std::nullopt};
  // Picks the edges of the f32 range: negative zero, 16777216 (2 to the power 24, up to which
  // every whole number is exact), the smallest and the largest value, NaN, both infinities, and a
  // third, which has no exact decimal or binary form.
  project.values = {{"b", 0.1f},
                    {"a", -0.0f},
                    {"B", 16777216.0f},
                    {"tiny", std::numeric_limits<float>::denorm_min()},
                    {"big", std::numeric_limits<float>::max()},
                    {"nan", -std::numeric_limits<float>::quiet_NaN()},
                    {"inf", std::numeric_limits<float>::infinity()},
                    {"minus_inf", -std::numeric_limits<float>::infinity()},
                    {"third", 1.0f / 3.0f}};
  auto text = write_project_text(project);
  ASSERT_TRUE(text);
  // The expected text stops after `big = ` because the largest f32 has 39 digits before the point.
  // `B` comes first as its byte is lower than that of `a`.
  const std::string_view values_section = "[values]\nB = 16777216.0\na = -0.0\nb = 0.1\nbig = ";
  EXPECT_NE(text->find(values_section), std::string::npos) << *text;
  EXPECT_NE(text->find("\nnan = nan\n"), std::string::npos);
  EXPECT_NE(text->find("\nminus_inf = -inf\n"), std::string::npos);
  // No number is written with an exponent.
  const std::string values_text = text->substr(text->find("[values]"), text->find("[output]") - text->find("[values]"));
  // Each round looks only at the part from " = " to the end of the line, so an `e` in a slider id
  // would not count as an exponent. Searching again from `line + 1` moves on to the next number.
  for (size_t line = values_text.find(" = "); line != std::string::npos; line = values_text.find(" = ", line + 1))
    EXPECT_EQ(values_text.substr(line, values_text.find('\n', line) - line).find_first_of("eE"), std::string::npos)
        << values_text;
  auto read = read_project_text(*text);
  ASSERT_TRUE(read) << read.error();
  expect_same_value_bits(project.values, read->values);
  TempFolder folder;
  testing::expect_tomllib_agrees_on_text(folder.path(), *text);
}

// Numbers beyond the f32 range become infinity with their sign instead of an error: -1e39 is past
// the limit of about 3.4028235e38. That decimal itself rounds to the largest finite value, and the
// integer 7 is taken as 7.0.
TEST(ProjectFile, SliderValuesReadFromIntegersAndOutOfRangeFloats) {
  auto read = read_project_text(
      "format_version = 4\nbody = {label = \"F\", depot_path = \"x\"}\n"
      "[values]\nseven = 7\nhuge = 1e300\nnegative_huge = -1e39\nnear_max = 3.4028235e38\n");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->values.at("seven"), 7.0f);
  EXPECT_EQ(read->values.at("huge"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read->values.at("negative_huge"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(read->values.at("near_max"), std::numeric_limits<float>::max());
}

TEST(ProjectFile, FormatVersionsUpToFourOpenAndNewerAreRefusedAfterMapping) {
  const std::string body = "\n[body]\nlabel = \"F\"\ndepot_path = \"x\"\n";
  for (int version : {0, 1, 2, 3, 4}) {
    auto read = read_project_text("format_version = " + std::to_string(version) + body);
    ASSERT_TRUE(read) << version << ": " << read.error();
    // The version is kept as the file gives it; opening an old project does not raise it to 4.
    EXPECT_EQ(read->format_version, static_cast<uint32_t>(version));
  }
  EXPECT_EQ(read_project_text("format_version = 5" + body).error(),
            "it was saved by a newer version of Corvane (format 5)");
  // The largest u32 still counts as a version and gets the "newer version" text. One more,
  // 4294967296, is a range error in the test of read errors.
  EXPECT_EQ(read_project_text("format_version = 4294967295" + body).error(),
            "it was saved by a newer version of Corvane (format 4294967295)");
  // Version 9 without a body reports the missing body, which shows that the fields are mapped
  // before the version is judged.
  EXPECT_EQ(read_project_text("format_version = 9\n").error(), "missing field `body`");
}

struct ReadErrorCase {
  const char* rule;
  std::string text;
  std::string error;
};

// Places count from 1 and point at the value: in `format_version = -1` the name, two spaces and
// the equals sign take 17 columns, so the number is at column 18. A missing field points at the
// header of its table, and one missing at the root has no place. In `output = [1]` the array is
// read in field order, so its first entry is blamed on `output.mod_name`.
TEST(ProjectFile, ReadErrorsNameTheKeyAndThePlace) {
  const std::string body = "[body]\nlabel = \"F\"\ndepot_path = \"x\"\n";
  const std::vector<ReadErrorCase> cases = {
      {"format_version missing", body, "missing field `format_version`"},
      {"format_version negative", "format_version = -1\n" + body,
       "invalid value: integer `-1`, expected u32 for key `format_version` at line 1, column 18"},
      {"format_version too large", "format_version = 4294967296\n" + body,
       "invalid value: integer `4294967296`, expected u32 for key `format_version` at line 1, column 18"},
      {"format_version fractional", "format_version = 4.0\n" + body,
       "invalid type: floating point `4.0`, expected u32 for key `format_version` at line 1, column 18"},
      {"format_version text", "format_version = \"4\"\n" + body,
       "invalid type: string \"4\", expected u32 for key `format_version` at line 1, column 18"},
      {"body is text", "format_version = 4\nbody = \"x\"\n",
       "invalid type: string \"x\", expected struct ProjectBody for key `body` at line 2, column 8"},
      {"first missing body key in field order", "format_version = 4\n[body]\nimported = \"/i\"\n",
       "missing field `label` for key `body` at line 2, column 1"},
      {"config without path", "format_version = 4\n" + body + "[config]\nname = \"C\"\n",
       "missing field `path` for key `config` at line 5, column 1"},
      {"include without include", "format_version = 4\n" + body + "[[include]]\nlabel = \"F\"\ndepot_path = \"x\"\n",
       "missing field `include` for key `include[0]` at line 5, column 1"},
      {"include flag as text", "format_version = 4\n" + body + "[[include]]\nlabel = \"F\"\ndepot_path = \"x\"\ninclude = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean for key `include[0].include` at line 8, column 11"},
      {"other body without body", "format_version = 4\n" + body + "[[other_bodies]]\n[other_bodies.values]\na = 1.0\n",
       "missing field `body` for key `other_bodies[0]` at line 5, column 1"},
      {"slider value as text", "format_version = 4\n" + body + "[values]\nwaist = \"wide\"\n",
       "invalid type: string \"wide\", expected f32 for key `values.waist` at line 6, column 9"},
      {"label as number", "format_version = 4\n[body]\nlabel = 3\ndepot_path = \"x\"\n",
       "invalid type: integer `3`, expected a string for key `body.label` at line 3, column 9"},
      {"output as array of the wrong kind", "format_version = 4\noutput = [1]\n" + body,
       "invalid type: integer `1`, expected a string for key `output.mod_name` at line 2, column 11"},
      {"other_bodies as table", "format_version = 4\nother_bodies = {}\n" + body,
       "invalid type: map, expected a sequence for key `other_bodies` at line 2, column 16"},
      {"syntax error inside a skipped key", "format_version = 4\nfuture = [1,\n" + body,
       "Error while parsing value: could not determine value type at line 3, column 2"},
  };
  for (const ReadErrorCase& c : cases) {
    auto read = read_project_text(c.text);
    ASSERT_FALSE(read) << c.rule;
    EXPECT_EQ(read.error(), c.error) << c.rule;
  }
}

// `tab` and `unique_v_rig` are missing from a present `[output]` and take their defaults one by
// one. `REDMOD` comes back in capitals, so the reader keeps a layout as written.
TEST(ProjectFile, OutputDefaultsApplyKeyByKeyAndUnknownKeysAreSkipped) {
  auto read = read_project_text(
      "format_version = 4\nfuture_key = { deep = [1, 2] }\n"
      "[body]\nlabel = \"F\"\ndepot_path = \"x\"\nnew_field = 1\n"
      "[output]\nmod_name = \"mine\"\nlayout = \"REDMOD\"\nextra = true\n"
      "[wardrobe]\nregex = \"boots\"\nsort = \"name\"\n"
      "[[include]]\nlabel = \"F\"\ndepot_path = \"x\"\ninclude = false\nwhy = \"\"\n");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->output, (ProjectOutput{"mine", "REDMOD", "deploy", true}));
  EXPECT_EQ(read->wardrobe.regex, "boots");
  ASSERT_EQ(read->include.size(), 1u);
  EXPECT_FALSE(read->include[0].include);
  auto rewritten = write_project_text(*read);
  ASSERT_TRUE(rewritten);
  // Unknown keys do not survive a save. The search runs over the whole text, so these names must
  // not occur inside anything else that is written.
  for (const char* dropped : {"future_key", "new_field", "extra", "sort", "why"})
    EXPECT_EQ(rewritten->find(dropped), std::string::npos) << dropped;
}

// Headers, inline tables and plain arrays must give the same project. In the array form position
// decides: `[[['G', 'y']]]` is a list with one record, whose first field is the body with label G
// and path y.
TEST(ProjectFile, EveryNotationOfTheSameTablesReads) {
  const Project expected = [] {
    Project p;
    p.body = {"F", "x", fs::path("/imports/one")};
    p.other_bodies.push_back({{"G", "y", std::nullopt}, std::nullopt, {}});
    p.include.push_back({"F", "x", std::nullopt, true});
    return p;
  }();
  const std::vector<std::string> notations = {
      "format_version = 4\n[body]\nlabel = \"F\"\ndepot_path = \"x\"\nimported = \"/imports/one\"\n"
      "[[other_bodies]]\n[other_bodies.body]\nlabel = \"G\"\ndepot_path = \"y\"\n"
      "[[include]]\nlabel = \"F\"\ndepot_path = \"x\"\ninclude = true\n",
      "format_version = 4\nbody = { label = 'F', depot_path = 'x', imported = '/imports/one' }\n"
      "other_bodies = [{ body = { label = 'G', depot_path = 'y' } }]\n"
      "include = [{ label = 'F', depot_path = 'x', include = true }]\n",
      // Records as arrays of their values in field order; trailing optional values left out.
      "format_version = 4\nbody = ['F', 'x', '/imports/one']\nother_bodies = [[['G', 'y']]]\n"
      "include = [['F', 'x', '/imports/one', true]]\n",
  };
  for (size_t i = 0; i < notations.size(); ++i) {
    auto read = read_project_text(notations[i]);
    ASSERT_TRUE(read) << i << ": " << read.error();
    Project want = expected;
    // In an array, `include` comes after the optional `imported`, so that place cannot be left
    // out. The third text has to fill it with a path, which the other two do not have.
    if (i == 2) want.include[0].imported = fs::path("/imports/one");
    EXPECT_EQ(*read, want) << i;
  }
}

TEST(ProjectFile, PathsWithoutUtf8FailTheWholeSaveAndLeaveTheFile) {
  TempFolder folder;
  const fs::path target = folder / "body.corv";
  write_text(target, "old project");
  // The bytes ff and fe occur in no valid UTF-8 text, while a POSIX path may hold them.
  const fs::path bad = std::string("/imports/\xff\xfe");
  // Four copies of a project that saves without error, each spoiled in a different place that
  // holds a path: the body, the config, another body and an include entry. Each must fail the save
  // as a whole, with the old file still there at the end.
  std::vector<Project> projects(4, full_project());
  projects[0].body.imported = bad;
  projects[1].config->path = bad;
  projects[2].other_bodies[0].body.imported = bad;
  projects[3].include[1].imported = bad;
  for (const Project& project : projects) {
    auto written = write_project_file(project, target);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  }
  EXPECT_EQ(read_text(target), "old project");
  EXPECT_TRUE(tvl::testkit::temporaries_below(folder.path()).empty());
}

// Reading these would hang or run on: opening a pipe normally waits for a writer, and `/dev/zero`
// has no end. The refusal therefore has to come from the kind and size of the file, before its
// content.
TEST(ProjectFile, WhatIsNotARegularFileOrTooLargeIsRefusedUnread) {
  TempFolder folder;
  const fs::path fifo = folder / "pipe.corv";
  ASSERT_TRUE(tvl::testkit::make_fifo(fifo));
  const fs::path big = folder / "big.corv";
  // One byte above the limit is the smallest size to be refused. A sparse file has that length
  // without its content being stored.
  ASSERT_TRUE(tvl::testkit::make_sparse_file(big, kProjectFileLimit.bytes + 1));
  EXPECT_EQ(read_project_file(fifo).error(), fifo.string() + " is not a regular file");
  EXPECT_EQ(read_project_file("/dev/zero").error(), "/dev/zero is not a regular file");
  EXPECT_EQ(read_project_file(big).error(), big.string() + " is larger than the 16 MiB limit for project files");
}

TEST(ProjectFile, FileFailuresGiveTheSystemTextAndChangeNothing) {
  TempFolder folder;
  EXPECT_EQ(read_project_file(folder / "missing.corv").error(), "No such file or directory (os error 2)");
  // The byte e9 is an é in Latin-1, but in UTF-8 it starts a three-byte character, which the `m`
  // after it cannot continue. The `m` also ends the hex escape; a letter from a to f there would
  // be read as part of it.
  write_text(folder / "latin1.corv", "format_version = 4\n[body]\nlabel = \"F\xe9minine\"\ndepot_path = \"x\"\n");
  EXPECT_EQ(read_project_file(folder / "latin1.corv").error(), "the file is not valid UTF-8 text");

  // No folder is created for a target in a missing folder.
  auto missing_folder = write_project_file(full_project(), folder / "nope" / "body.corv");
  ASSERT_FALSE(missing_folder);
  EXPECT_NE(missing_folder.error().find("No such file or directory"), std::string::npos) << missing_folder.error();
  EXPECT_FALSE(fs::exists(folder / "nope"));

  // The temporary cannot be created (a name that fits with ".corv" is too long once the
  // temporary's ending is added): the old project stays as it was.
  const fs::path target = folder / (std::string(245, 'b') + ".corv");
  write_text(target, "old project");
  auto not_created = write_project_file(full_project(), target);
  ASSERT_FALSE(not_created);
  EXPECT_NE(not_created.error().find("File name too long"), std::string::npos) << not_created.error();
  EXPECT_EQ(read_text(target), "old project");

  // The rename over the target fails: the target stays and nothing half-written is left.
  const fs::path occupied = folder / "occupied.corv";
  // A file cannot be renamed over a folder, so this save gets as far as its last step before it
  // fails. The folder inside shows afterwards that the target was not cleared out.
  fs::create_directories(occupied / "inside");
  auto renamed = write_project_file(full_project(), occupied);
  ASSERT_FALSE(renamed);
  EXPECT_NE(renamed.error().find("could not rename"), std::string::npos) << renamed.error();
  EXPECT_TRUE(fs::is_directory(occupied / "inside"));
  EXPECT_TRUE(tvl::testkit::temporaries_below(folder.path()).empty());
}

// The three targets share the stem `body`, so replacing the extension gives `body.corv.tmp` for
// all of them, and that is the name the test occupies beforehand.
TEST(ProjectFile, TemporaryNameReplacesTheExtensionAndSavesReplaceTheTarget) {
  TempFolder folder;
  write_text(folder / "elsewhere.txt", "not the project's");
  for (const char* name : {"body.corv", "body", "body.toml"}) {
    const fs::path target = folder / name;
    // The temporary is a new file of its own name: a leftover, or a link planted where the
    // plain temporary name would be, is never written through.
    for (const bool link : {false, true}) {
      // Must come before the lines below. After a round with a link, writing "stale" would follow
      // the link into `elsewhere.txt`, and a new link cannot be made where a file exists. Removing
      // a link leaves the file it points to.
      fs::remove(folder / "body.corv.tmp");
      if (link) fs::create_symlink(folder / "elsewhere.txt", folder / "body.corv.tmp");
      else write_text(folder / "body.corv.tmp", "stale");
      write_text(target, "older text");
      ASSERT_TRUE(write_project_file(full_project(), target)) << name;
      EXPECT_EQ(read_text(target), kFullProjectText) << name;
      // With a link the file behind it is read, since that is where a write through the link would
      // show; otherwise the leftover itself is read.
      EXPECT_EQ(read_text(folder / (link ? "elsewhere.txt" : "body.corv.tmp")), link ? "not the project's" : "stale");
      // Only the planted name may remain. Anything more would be a temporary that the save left
      // behind.
      const auto left = tvl::testkit::temporaries_below(folder.path());
      EXPECT_EQ(left, std::vector<std::string>{"body.corv.tmp"}) << name;
    }
  }
}

// Every control character, in every kind of text a project holds (names, paths, slider ids),
// is written escaped and reads back as it was: the project opens again.
TEST(ProjectFile, EveryControlCharacterReadsBackAsWritten) {
  TempFolder folder;
  std::vector<fs::path> written;
  // Runs through 0x00 to 0x1f, then jumps to 0x7f, and ends at 0x80: 33 characters in all.
  for (int code = 0; code <= 0x7f; code = code == 0x1f ? 0x7f : code + 1) {
    // Built by count and character, so that code 0 gives a string of length one; made from a C
    // string it would be empty.
    const std::string c(1, static_cast<char>(code));
    Project p = full_project();
    p.body.label = "Female" + c + "V";
    p.body.imported = "/cache/imported/in" + c + "folder";
    p.config->name = "Curvy" + c;
    // Joins a backslash with the control character. A backslash alone could stand in single
    // quotes, but these allow no escapes, so the text needs double quotes with the backslash
    // escaped as well. The quote in `mod_name` does the same for an apostrophe.
    p.config->path = c + "/configs/cur\\vy" + c + ".corvs";
    p.values = {{"wa" + c + "ist", 0.5f}};
    p.output.mod_name = "my'mod" + c;
    p.wardrobe.regex = "jacket\\" + c;
    p.groups["npc:" + c] = GroupSettings{};
    // The file is named by the hex code, because the character itself may not be usable in a name,
    // code 0 above all.
    const fs::path file = folder / fmt::format("control_{:02x}.corv", code);
    ASSERT_TRUE(write_project_file(p, file)) << code;
    auto read = read_project_file(file);
    ASSERT_TRUE(read) << code << ": " << read.error();
    EXPECT_EQ(*read, p) << code;
    written.push_back(file);
  }
  // The files are collected so that one call compares them all at the end.
  expect_tomllib_agrees(written);
}

}  // namespace
}  // namespace tvl::app::project
