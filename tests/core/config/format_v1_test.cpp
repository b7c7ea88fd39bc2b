// Format-1 files: reading, the missing-key and type errors of their own records, and the
// conversion into a one-profile format-2 set.
#include "core/config/format_v1.h"

#include <gtest/gtest.h>

#include "core/config/loader.h"

namespace tvl::config {
namespace {

// Reduces a load to one comparable string. A parse error gives its bare message without position,
// another error its full text, and an unexpected success "<loaded>", so a mismatch shows what
// happened instead.
std::string parse_failure(std::string_view text) {
  auto loaded = parse_slider_set(text);
  if (loaded) return "<loaded>";
  const auto* parse = std::get_if<ConfigError::Parse>(&loaded.error().kind);
  return parse ? parse->error.message : fmt_config_error(loaded.error());
}

TEST(FormatV1, MinimalFileConvertsToOneProfile) {
  auto v1 = parse_v1_slider_set("[config]\nname = \"Old\"\nformat_version = 1\n[config.body]\ndepot_path = 'Base/Body.mesh'\n");
  ASSERT_TRUE(v1.has_value()) << toml_error_text(v1.error());
  const SliderConfig config = convert_v1_slider_set(*v1);
  // The version stays 1 after the conversion, so the record still tells which format the file had.
  EXPECT_EQ(config.config, (Meta{"Old", 1, std::nullopt, std::nullopt}));
  ASSERT_EQ(config.profile.size(), 1u);
  Profile expected;
  expected.name = "Old";
  expected.depot_paths = {"Base/Body.mesh"};  // stored as written
  // The profile takes its name from [config]; fields that are not set here must hold their
  // defaults.
  EXPECT_EQ(config.profile[0], expected);
  // Checked against a literal as well, because the comparison above would still pass if the
  // default in Profile changed.
  EXPECT_EQ(config.profile[0].seam_falloff, 0.02f);
  EXPECT_TRUE(config.folder.empty());
}

TEST(FormatV1, EverythingPassesOverAndFormat2KeysAreIgnored) {
  // Sets the format-1 keys together with some that belong to format 2: keep_sides and
  // fixed_submeshes, in both [config] and its body, and a whole [[profile]]. The latter must
  // neither fail the load nor reach the result.
  const std::string text = R"(
[config]
name = "Old"
format_version = 1
author = "me"
description = "d"
keep_sides = true
fixed_submeshes = [1]

[config.body]
depot_path = 'base\body.mesh'
vertex_counts = [10, 20]
output_path = 'base\out.mesh'
seam_falloff = 1
keep_sides = true
fixed_submeshes = [0]

[[region]]
id = "b"
submesh = 0
select = "all"

[[region]]
id = "a"
submesh = 1
select = "sphere"
center = [0, 0, 0]
radius = 1

[[slider]]
id = "z"
label = "Z"
[[slider.key]]
at = 1
[[slider.key.op]]
kind = "inflate"
region = "a"
distance = 0.01

[[slider]]
id = "y"
label = "Y"
group = "G"
smooth = { iterations = 2 }

[[profile]]
name = "ignored"
depot_paths = ["x"]
[[profile.region]]
id = "ignored"
submesh = 0
select = "all"
)";
  auto loaded = parse_slider_set(text);
  ASSERT_TRUE(loaded.has_value()) << fmt_config_error(loaded.error());
  EXPECT_EQ(loaded->config, (Meta{"Old", 1, "me", "d"}));
  // The [[profile]] named "ignored" adds no second entry; the one profile is built from [config]
  // and the top-level regions and sliders.
  ASSERT_EQ(loaded->profile.size(), 1u);
  const Profile& p = loaded->profile[0];
  EXPECT_EQ(p.name, "Old");
  EXPECT_EQ(p.depot_paths, std::vector<std::string>{"base\\body.mesh"});
  EXPECT_EQ(p.vertex_counts, (std::vector<uint32_t>{10, 20}));
  EXPECT_EQ(p.output_path, "base\\out.mesh");
  // The file has the integer 1, which is accepted where a float is expected.
  EXPECT_EQ(p.seam_falloff, 1.0f);
  // Both keys occur in the text with other values, so finding the defaults here proves that they
  // were dropped.
  EXPECT_TRUE(p.fixed_submeshes.empty());
  EXPECT_FALSE(p.keep_sides);
  ASSERT_EQ(p.region.size(), 2u);
  // File order is kept: b stands before a, and z before y, so sorting by id would fail these
  // checks.
  EXPECT_EQ(p.region[0].id, "b");
  EXPECT_EQ(p.region[1].id, "a");
  ASSERT_EQ(p.slider.size(), 2u);
  EXPECT_EQ(p.slider[0].id, "z");
  // Only the iterations are given in the file; the method falls back to laplacian.
  EXPECT_EQ(p.slider[1].smooth, (Smooth{2, SmoothMethod::laplacian}));
  // The file sets just the region and the distance; the remaining members are the defaults of an
  // inflate step.
  EXPECT_EQ(p.slider[0].key[0].op[0], (Op{Op::Inflate{0, "a", 0.01f, {}, false, false, {1, 1, 1}, {}, 60, {}}}));
}

TEST(FormatV1, ReadingFailures) {
  struct Case {
    const char* name;
    const char* text;
    // A null message means that only the kind of error is checked, not its wording.
    const char* message;
  };
  // Version 1 alone selects the old layout, so a file with [[profile]] tables fails for want of
  // `body`. Missing fields are reported in order, `name` before `body`. 4294967296 is 2^32, one
  // more than a u32 can hold. Errors in sliders and regions read as they do in format 2.
  const Case cases[] = {
      {"format-2 layout with version 1", "[config]\nname = \"n\"\nformat_version = 1\n[[profile]]\nname = \"p\"\n",
       "missing field `body`"},
      {"no body table", "[config]\nname = \"n\"\nformat_version = 1\n", "missing field `body`"},
      {"no name and no body", "[config]\nformat_version = 1\n", "missing field `name`"},
      {"no depot_path", "[config]\nname = \"n\"\nformat_version = 1\n[config.body]\nseam_falloff = 0\n",
       "missing field `depot_path`"},
      {"body as a string", "[config]\nname = \"n\"\nformat_version = 1\nbody = \"x\"\n",
       "invalid type: string \"x\", expected struct V1Body"},
      {"empty positional body", "[config]\nname = \"n\"\nformat_version = 1\nbody = []\n",
       "invalid length 0, expected struct V1Body with 4 elements"},
      {"depot_path as a number", "[config]\nname = \"n\"\nformat_version = 1\n[config.body]\ndepot_path = 3\n",
       "invalid type: integer `3`, expected a string"},
      {"vertex_counts as a string", "[config]\nname = \"n\"\nformat_version = 1\n[config.body]\ndepot_path = 'a'\nvertex_counts = \"1\"\n",
       "invalid type: string \"1\", expected a sequence"},
      {"vertex count out of range", "[config]\nname = \"n\"\nformat_version = 1\n[config.body]\ndepot_path = 'a'\nvertex_counts = [4294967296]\n",
       "invalid value: integer `4294967296`, expected u32"},
      {"bad slider as in format 2", "[config]\nname = \"n\"\nformat_version = 1\n[config.body]\ndepot_path = 'a'\n[[slider]]\nid = \"s\"\n",
       "missing field `label`"},
      {"bad region as in format 2", "[config]\nname = \"n\"\nformat_version = 1\n[config.body]\ndepot_path = 'a'\n[[region]]\nid = \"r\"\nsubmesh = 0\nselect = \"Box\"\n",
       "unknown variant `Box`, expected one of `indices`, `sphere`, `box`, `capsule`, `all`"},
      {"syntax error among the sliders", "[config]\nname = \"n\"\nformat_version = 1\n[config.body]\ndepot_path = 'a'\n[[slider]]\nid = \n",
       nullptr},
      {"positional config with the version first", "config = [1, \"n\"]\n", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    if (c.message) {
      EXPECT_EQ(parse_failure(c.text), c.message) << c.name;
    } else {
      auto loaded = parse_slider_set(c.text);
      ASSERT_FALSE(loaded.has_value()) << c.name;
      EXPECT_TRUE(std::holds_alternative<ConfigError::Parse>(loaded.error().kind)) << c.name;
    }
  }
}

TEST(FormatV1, PositionalBodyAndDefaults) {
  auto v1 = parse_v1_slider_set("[config]\nname = \"n\"\nformat_version = 1\nbody = ['a\\b.mesh']\n");
  ASSERT_TRUE(v1.has_value()) << toml_error_text(v1.error());
  // A body may also be an array, filled in the order depot path, vertex counts, output path, seam
  // falloff. Entries left off at the end take their defaults, here 0.02 for the falloff.
  EXPECT_EQ(v1->config.body, (V1Body{"a\\b.mesh", {}, std::nullopt, 0.02f}));
  auto full = parse_v1_slider_set("[config]\nname = \"n\"\nformat_version = 1\nbody = ['a', [1, 2], 'o', 0.5, \"extra\"]\n");
  ASSERT_TRUE(full.has_value()) << toml_error_text(full.error());
  // A fifth element is ignored, whereas the empty array among the reading failures is an error,
  // because the depot path has no default.
  EXPECT_EQ(full->config.body, (V1Body{"a", {1, 2}, "o", 0.5f}));
}

TEST(FormatV1, ConvertedSetMeetsValidation) {
  // output_path always meets the single-depot-path rule; a bad slider is refused after conversion
  auto loaded = parse_slider_set(
      "[config]\nname = \"n\"\nformat_version = 1\n[config.body]\ndepot_path = 'a'\noutput_path = 'b'\n"
      "[[slider]]\nid = \"s\"\nlabel = \"S\"\n");
  ASSERT_FALSE(loaded.has_value());
  // The text is well-formed, so this is a validation error and not a parse error. It names profile
  // `n`, which exists only after the conversion, made from the name in [config].
  EXPECT_EQ(fmt_config_error(loaded.error()), "invalid config: profile `n`: slider `s` has no keyframes");
}

}  // namespace
}  // namespace tvl::config
