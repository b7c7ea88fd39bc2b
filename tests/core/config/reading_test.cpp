// Reading slider-set TOML into records: key order, required keys, positional forms, types,
// ranges, enumerations, tagged selections and operations.
#include <gtest/gtest.h>

#include <string>

#include "core/config/loader.h"
#include "core/config/slider_set_read.h"
#include "core/config/toml_mapping.h"
#include "testkit/lib/config_fixtures.h"

namespace tvl::config {
namespace {

using testkit::slider_set_text;

// Ends in a newline so that tables can be appended directly. It holds no profile, so used alone it
// fails with a missing field.
constexpr std::string_view kHeader = "[config]\nname = \"n\"\nformat_version = 2\n";

// The reader's message of a text that must fail reading, or a marker when it does not.
std::string read_failure(std::string_view text) {
  // Goes through the full loading path, unlike read_unvalidated, so an error may also be of
  // another kind than Parse. The markers in angle brackets differ from the expected messages, so a
  // comparison fails and its output shows which of the two happened.
  auto loaded = parse_slider_set(text);
  if (loaded) return "<read>";
  const auto* parse = std::get_if<ConfigError::Parse>(&loaded.error().kind);
  if (!parse) return "<not a parse error: " + fmt_config_error(loaded.error()) + ">";
  return parse->error.message;
}

// Reads a format-2 text into records without validating them.
SliderConfig read_unvalidated(std::string_view text) {
  // Parsing the TOML and reading the records are separate steps, and either can fail. ADD_FAILURE
  // marks the test as failed without stopping it, so the caller carries on with a default config;
  // op_of and region_of check for that before they index into the profile.
  auto document = mapping::parse_document(text);
  if (!document) {
    ADD_FAILURE() << toml_error_text(document.error());
    return {};
  }
  auto config = read_slider_config(*document);
  if (!config) {
    ADD_FAILURE() << toml_error_text(config.error());
    return {};
  }
  return *config;
}

// A profile holding one slider table with `slider_lines`.
std::string with_slider(std::string_view slider_lines) {
  // The slider table is opened last, so the given lines become its keys. They may also open
  // sub-tables such as [[profile.slider.key]], which then belong to this slider.
  return slider_set_text("[[profile.slider]]\n" + std::string(slider_lines));
}

// A slider "s" with one keyframe at 1 holding one operation table with `op_lines`.
std::string with_op(std::string_view op_lines) {
  // The op header comes last, so plain keys in op_lines land in the operation and not in the
  // keyframe or the slider. The id, label and at are filled in because they are required and would
  // otherwise fail first.
  return with_slider("id = \"s\"\nlabel = \"S\"\n[[profile.slider.key]]\nat = 1\n[[profile.slider.key.op]]\n" +
                     std::string(op_lines));
}

// Works like with_slider: the given lines become keys of a single region, and nothing is filled
// in, so each caller supplies id, submesh and select itself or leaves one out on purpose.
std::string with_region(std::string_view region_lines) {
  return slider_set_text("[[profile.region]]\n" + std::string(region_lines));
}

// One text that must be refused. The message is compared in full, while the name serves to
// identify the case in the failure output.
struct FailureCase {
  const char* name;
  std::string text;
  const char* message;
};

void expect_failures(const std::vector<FailureCase>& cases) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every case that differs.
  for (const FailureCase& c : cases) EXPECT_EQ(read_failure(c.text), c.message) << c.name << "\n" << c.text;
}

// When a text has several errors, the one reported depends on the order of reading and not on the
// order in the text. The first case writes a bad seam_falloff before a bad depot_paths, yet
// depot_paths is reported because "d" sorts before "s"; likewise "max" comes before "min". Missing
// keys are looked for only after the present ones were read, so a wrong type wins over a missing
// name. Among several missing keys the key table decides: a slider lacking both id and label
// reports id.
TEST(SliderSetReading, KeysAreReadInByteOrderAndRequiredKeysAfterTheWalk) {
  expect_failures({
      {"depot_paths before seam_falloff",
       std::string(kHeader) + "[[profile]]\nseam_falloff = \"x\"\nname = \"p\"\ndepot_paths = \"a\"\n",
       "invalid type: string \"a\", expected a sequence"},
      {"present key read before a missing one", std::string(kHeader) + "[[profile]]\ndepot_paths = \"a\"\n",
       "invalid type: string \"a\", expected a sequence"},
      {"max before min", with_slider("id = \"s\"\nlabel = \"S\"\nmin = \"y\"\nmax = \"x\"\n"),
       "invalid type: string \"x\", expected f32"},
      {"first missing in key-table order", with_slider("description = \"d\"\n"), "missing field `id`"},
      {"misspelt key is unknown", with_slider("id = \"s\"\nLabel = \"S\"\n"), "missing field `label`"},
      {"missing at even with op", with_slider("id = \"s\"\nlabel = \"S\"\nkey = [{ op = [] }]\n"),
       "missing field `at`"},
      {"missing op", with_slider("id = \"s\"\nlabel = \"S\"\nkey = [{ at = 1 }]\n"), "missing field `op`"},
      {"missing iterations", with_slider("id = \"s\"\nlabel = \"S\"\nsmooth = { method = \"taubin\" }\n"),
       "missing field `iterations`"},
      {"missing profile", std::string(kHeader), "missing field `profile`"},
      {"missing config", "[[profile]]\nname = \"p\"\n", "missing field `config`"},
      {"missing format_version", "[config]\nname = \"n\"\n", "missing field `format_version`"},
      {"missing header name", "[config]\nformat_version = 2\n[[profile]]\nname = \"p\"\ndepot_paths = []\n",
       "missing field `name`"},
      {"region id read before select", with_region("id = 5\nsubmesh = 0\nselect = \"zzz\"\n"),
       "invalid type: integer `5`, expected a string"},
  });
}

TEST(SliderSetReading, PositionalForms) {
  // The profile key stands before the header because a key written after [config] would belong to
  // that table. The single-quoted TOML string is literal, so its backslash reaches the path
  // unchanged.
  const SliderConfig config = read_unvalidated(R"(profile = [["p", ['a\b.mesh']]]
)" + std::string(kHeader));
  // ASSERT stops the test here, as the lines below index into the vector.
  ASSERT_EQ(config.profile.size(), 1u);
  Profile expected_profile;
  expected_profile.name = "p";
  expected_profile.depot_paths = {"a\\b.mesh"};
  EXPECT_EQ(config.profile[0], expected_profile);

  // An array may stop early once the required elements are there: ["a", "A"] leaves the other
  // fields at their defaults. The second array has 15 elements for a struct of 14, and the surplus
  // "ignored" is dropped without an error.
  const SliderConfig sliders = read_unvalidated(slider_set_text(R"(slider = [
  ["a", "A"],
  ["b", "B", "d", true, "G", -1, 2, 0.5, 0, [[1, 0.5, []]], [7], "a", true, "nipple_size", "ignored"],
]
)"));
  ASSERT_EQ(sliders.profile[0].slider.size(), 2u);
  Slider a;
  a.id = "a";
  a.label = "A";
  EXPECT_EQ(sliders.profile[0].slider[0], a);
  // The nested arrays are positional too: [1, 0.5, []] becomes a keyframe, and [7] becomes a
  // smoothing of 7 iterations whose omitted method is laplacian.
  Slider b{"b", "B", "d", true, "G", -1.0f, 2.0f, 0.5f, 0.0f, {Keyframe{1.0f, 0.5f, {}}},
           Smooth{7, SmoothMethod::laplacian}, "a", true, Effect::nipple_size};
  EXPECT_EQ(sliders.profile[0].slider[1], b);

  // A positional operation starts with its tag, given as the name "delta" or as the index 0, and
  // the fields follow. In the second array 0 is therefore the tag and 3 the first field. The tag
  // alone is enough, as each field of a delta has a default.
  const SliderConfig deltas = read_unvalidated(slider_set_text(R"(slider = [{ id = "s", label = "S", key = [{ at = 1, op = [
  ["delta", 0, [1, 2], [[0, 0, 1], [0, 0, 2]]],
  [0, 3, [], [], 'd\x.tvld'],
  ["delta"],
] }] }]
)"));
  const auto& ops = deltas.profile[0].slider[0].key[0].op;
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0], (Op{Op::Delta{0, {1, 2}, {{0, 0, 1}, {0, 0, 2}}, std::nullopt}}));
  EXPECT_EQ(ops[1], (Op{Op::Delta{3, {}, {}, "d\\x.tvld"}}));
  EXPECT_EQ(ops[2], (Op{Op::Delta{}}));

  // An array is too short when it ends before a required element, and the message gives the length
  // found: [1, 0] lacks the keyframe's op. A delta differs from a slider in refusing surplus
  // elements; its limit of 5 counts the tag, so the tag with five more values is reported as
  // length 6. Transform and spherize have no positional form at all. A config array fails in
  // either order, because the first pass wants the version as its first element and reading Meta
  // wants the name there.
  expect_failures({
      {"slider too short", slider_set_text("slider = [[\"a\"]]\n"),
       "invalid length 1, expected struct Slider with 14 elements"},
      {"keyframe too short", with_slider("id = \"s\"\nlabel = \"S\"\nkey = [[1, 0]]\n"),
       "invalid length 2, expected struct Keyframe with 3 elements"},
      {"smooth empty", with_slider("id = \"s\"\nlabel = \"S\"\nsmooth = []\n"),
       "invalid length 0, expected struct Smooth with 2 elements"},
      {"profile too short", "profile = [[\"p\"]]\n" + std::string(kHeader),
       "invalid length 1, expected struct Profile with 9 elements"},
      {"config array starting with the name fails the first pass",
       "config = [\"n\", 2]\n[[profile]]\nname = \"p\"\ndepot_paths = []\n",
       "invalid type: string \"n\", expected u32"},
      {"config array starting with the version fails as Meta",
       "config = [2, \"n\"]\n[[profile]]\nname = \"p\"\ndepot_paths = []\n",
       "invalid type: integer `2`, expected a string"},
      {"delta array too long", with_slider("id = \"s\"\nlabel = \"S\"\nkey = [{ at = 1, op = [[\"delta\", 0, [1], [[0, 0, 1]], \"f\", 7]] }]\n"),
       "invalid length 6, expected struct variant Op::Delta with at most 5 elements"},
      {"transform array", with_slider("id = \"s\"\nlabel = \"S\"\nkey = [{ at = 1, op = [[\"transform\"]] }]\n"),
       "invalid type: sequence, expected struct variant Op::Transform"},
      {"spherize array by index", with_slider("id = \"s\"\nlabel = \"S\"\nkey = [{ at = 1, op = [[3, 0]] }]\n"),
       "invalid type: sequence, expected struct variant Op::Spherize"},
      {"empty op array", with_slider("id = \"s\"\nlabel = \"S\"\nkey = [{ at = 1, op = [[]] }]\n"),
       "missing field `kind`"},
  });
}

// A value of the wrong kind is an invalid type, while an integer outside the range is an invalid
// value: 4294967296 is one more than a u32 can hold. Floats are not accepted for integers even
// when whole, as 2.0 and 12.0 show. The format_version texts also lack a profile, but the version
// error is reported first. A date standing for a slider is treated like a table without the
// slider's keys, hence the missing id, whereas a date standing for a text is a type error.
TEST(SliderSetReading, TypesAndRanges) {
  expect_failures({
      {"format_version float", "[config]\nname = \"n\"\nformat_version = 2.0\n",
       "invalid type: floating point `2.0`, expected u32"},
      {"format_version text", "[config]\nname = \"n\"\nformat_version = \"2\"\n",
       "invalid type: string \"2\", expected u32"},
      {"format_version negative", "[config]\nname = \"n\"\nformat_version = -1\n",
       "invalid value: integer `-1`, expected u32"},
      {"profile as a single table", std::string(kHeader) + "[profile]\nname = \"p\"\n",
       "invalid type: map, expected a sequence"},
      {"depot_paths as a string", std::string(kHeader) + "[[profile]]\nname = \"p\"\ndepot_paths = 'a\\b'\n",
       "invalid type: string \"a\\b\", expected a sequence"},
      {"vertex count negative", slider_set_text("vertex_counts = [-1]\n"), "invalid value: integer `-1`, expected u32"},
      {"vertex count too large", slider_set_text("fixed_submeshes = [4294967296]\n"),
       "invalid value: integer `4294967296`, expected u32"},
      {"vertex count float", slider_set_text("vertex_counts = [1.5]\n"),
       "invalid type: floating point `1.5`, expected u32"},
      {"keep_sides text", slider_set_text("keep_sides = \"yes\"\n"), "invalid type: string \"yes\", expected a boolean"},
      {"seam_falloff text", slider_set_text("seam_falloff = \"x\"\n"), "invalid type: string \"x\", expected f32"},
      {"slider as text", slider_set_text("slider = [\"a\"]\n"), "invalid type: string \"a\", expected struct Slider"},
      {"key as a single table", with_slider("id = \"s\"\nlabel = \"S\"\n[profile.slider.key]\nat = 1\nop = []\n"),
       "invalid type: map, expected a sequence"},
      {"with as a number", with_slider("id = \"s\"\nlabel = \"S\"\nwith = 5\n"),
       "invalid type: integer `5`, expected a string"},
      {"iterations float", with_slider("id = \"s\"\nlabel = \"S\"\nsmooth = { iterations = 12.0 }\n"),
       "invalid type: floating point `12.0`, expected u32"},
      {"iterations too large", with_slider("id = \"s\"\nlabel = \"S\"\nsmooth = { iterations = 4294967296 }\n"),
       "invalid value: integer `4294967296`, expected u32"},
      {"date in place of a slider", slider_set_text("slider = [1979-05-27]\n"), "missing field `id`"},
      {"date in place of a text", with_slider("id = 1979-05-27\nlabel = \"S\"\n"),
       "invalid type: date, expected a string"},
  });
}

// An enumeration value can be a plain string or a table whose one key is the variant. The value
// under that key must be empty, and both {} and [] count as empty.
TEST(SliderSetReading, Enumerations) {
  const SliderConfig config = read_unvalidated(with_slider(R"(id = "s"
label = "S"
effect = { nipple_protrusion = {} }
smooth = { iterations = 12, method = { taubin = [] } }
)"));
  const Slider& s = config.profile[0].slider[0];
  EXPECT_EQ(s.effect, Effect::nipple_protrusion);
  EXPECT_EQ(s.smooth, (Smooth{12, SmoothMethod::taubin}));
  // Leaving out the method is allowed and gives laplacian; leaving out iterations is not.
  EXPECT_EQ(read_unvalidated(with_slider("id = \"s\"\nlabel = \"S\"\nsmooth = { iterations = 12 }\n"))
                .profile[0]
                .slider[0]
                .smooth,
            (Smooth{12, SmoothMethod::laplacian}));

  // Supplies the required keys so that the enumeration is the one thing wrong in the cases below.
  const std::string base = "id = \"s\"\nlabel = \"S\"\n";
  // Variant names are matched with their case. The table form is refused with no key, with two
  // keys or with content under its key, and the length in the message is the number of keys found.
  expect_failures({
      {"capital letter", with_slider(base + "effect = \"Nipple_size\"\n"),
       "unknown variant `Nipple_size`, expected `nipple_size` or `nipple_protrusion`"},
      {"non-empty value", with_slider(base + "effect = { nipple_protrusion = { a = 1 } }\n"),
       "invalid type: map, expected unit variant Effect::nipple_protrusion"},
      {"table without key", with_slider(base + "effect = {}\n"),
       "invalid length 0, expected a table holding exactly one variant of enum Effect"},
      {"table with two keys", with_slider(base + "effect = { nipple_size = {}, nipple_protrusion = {} }\n"),
       "invalid length 2, expected a table holding exactly one variant of enum Effect"},
      {"number", with_slider(base + "effect = 1\n"), "invalid type: integer `1`, expected enum Effect"},
      {"array", with_slider(base + "effect = [\"nipple_size\"]\n"), "invalid type: sequence, expected enum Effect"},
      {"method name", with_slider(base + "smooth = { iterations = 1, method = \"Taubin\" }\n"),
       "unknown variant `Taubin`, expected `laplacian` or `taubin`"},
  });
}

TEST(SliderSetReading, SliderDefaultsAndNumberForms) {
  // Integers are accepted where a float is expected, and the unknown key comment is skipped
  // whatever its type.
  const SliderConfig config = read_unvalidated(with_slider("id = \"s\"\nlabel = \"S\"\nmin = -1\nmax = 2\ncomment = 3\n"));
  Slider expected;
  expected.id = "s";
  expected.label = "S";
  expected.min = -1.0f;
  expected.max = 2.0f;
  EXPECT_EQ(config.profile[0].slider[0], expected);

  // Both ends of the integer notation: the largest u32 is still accepted, and the hexadecimal 0x10
  // is read as 16.
  const SliderConfig numbers = read_unvalidated(slider_set_text("seam_falloff = 0\nvertex_counts = [4294967295, 0x10]\n"));
  EXPECT_EQ(numbers.profile[0].seam_falloff, 0.0f);
  EXPECT_EQ(numbers.profile[0].vertex_counts, (std::vector<uint32_t>{4294967295u, 16u}));
  // Reading does not demand finite numbers. The value 1e300 fits a double but not a float, so it
  // turns into infinity instead of raising an error.
  const SliderConfig special = read_unvalidated(with_slider("id = \"s\"\nlabel = \"S\"\nmin = -inf\nmax = nan\ndefault = 1e300\n"));
  EXPECT_EQ(special.profile[0].slider[0].min, -std::numeric_limits<float>::infinity());
  // NaN is unequal to itself, so this needs isnan and not a comparison.
  EXPECT_TRUE(std::isnan(special.profile[0].slider[0].max));
  EXPECT_EQ(special.profile[0].slider[0].default_value, std::numeric_limits<float>::infinity());
}

// In TOML [[profile.slider]] extends the most recent [[profile]]. The slider after the second
// profile header must therefore end up in that profile and leave the first with one slider.
TEST(SliderSetReading, ProfilesAndSectionsBelongToTheLatestProfile) {
  const SliderConfig config = read_unvalidated(std::string(kHeader) + R"(
[[profile]]
name = "one"
depot_paths = ["a"]
[[profile.slider]]
id = "first"
label = "F"
[[profile]]
name = "two"
depot_paths = ["b"]
[[profile.slider]]
id = "second"
label = "S"
)");
  // The sizes are asserted before each indexing, so a wrong count ends the test instead of reading
  // past the end.
  ASSERT_EQ(config.profile.size(), 2u);
  EXPECT_EQ(config.profile[0].name, "one");
  ASSERT_EQ(config.profile[0].slider.size(), 1u);
  EXPECT_EQ(config.profile[0].slider[0].id, "first");
  ASSERT_EQ(config.profile[1].slider.size(), 1u);
  EXPECT_EQ(config.profile[1].slider[0].id, "second");

  Profile bare;
  bare.name = "one";
  bare.depot_paths = {"a"};
  // An inline table for config reads the same as a [config] section. Being a single line, it
  // leaves the top level open for what follows.
  const SliderConfig minimal = read_unvalidated(std::string("config = { name = \"n\", format_version = 2 }\n") +
                                                "[[profile]]\nname = \"one\"\ndepot_paths = [\"a\"]\n");
  // The two optional entries stay empty when their keys are absent, and no default text is put in
  // their place.
  EXPECT_EQ(minimal.config, (Meta{"n", 2, std::nullopt, std::nullopt}));
  ASSERT_EQ(minimal.profile.size(), 1u);
  EXPECT_EQ(minimal.profile[0], bare);
  // An empty profile list is readable, in contrast to a missing profile key, which is an error.
  // The key again has to come before the header.
  EXPECT_EQ(read_unvalidated("profile = []\n" + std::string(kHeader)).profile.size(), 0u);
}

// The kind tag selects which keys an operation has, and a selection may be written inline beside
// those keys. Such an inline selection is optional, which makes reading it far more lenient than
// reading a region.
TEST(SliderSetReading, ShapeOperations) {
  const auto op_of = [](std::string_view op_lines) {
    const SliderConfig config = read_unvalidated(with_op(op_lines));
    // After a failed read the config has no profile, so a default operation is returned and
    // nothing is indexed; the failure itself is already recorded.
    return config.profile.empty() ? Op{} : config.profile[0].slider[0].key[0].op[0];
  };
  Op::Inflate inflate;
  inflate.distance = 0.01f;
  inflate.region = "chest";
  EXPECT_EQ(op_of("kind = \"inflate\"\ndistance = 0.01\nregion = \"chest\"\n"), Op{inflate});
  // The kind can also be an index into delta, transform, inflate, spherize, counted from 0, so 2
  // means inflate.
  EXPECT_EQ(op_of("kind = 2\ndistance = 0.01\nregion = \"chest\"\n"), Op{inflate});
  EXPECT_EQ(op_of("kind = \"transform\"\n"), Op{Op::Transform{}});
  // A delta takes no selection: its select key is skipped like the unknown comment, and the result
  // equals one read without either.
  EXPECT_EQ(op_of("kind = \"delta\"\nindices = [1]\noffsets = [[1, 2, 3]]\ncomment = \"x\"\nselect = \"all\"\n"),
            (Op{Op::Delta{0, {1}, {{1, 2, 3}}, std::nullopt}}));

  // An inline selection that cannot be read is dropped without an error, leaving the transform
  // without one. This covers an unknown tag ("cube"), a corner with two numbers and a missing
  // select; only the complete box is kept.
  Op::Transform boxed;
  boxed.selection = Selection{Selection::Box{{0, 0, 0}, {1, 1, 1}, 0}};
  EXPECT_EQ(op_of("kind = \"transform\"\nselect = \"box\"\nmin = [0, 0, 0]\nmax = [1, 1, 1]\n"), Op{boxed});
  EXPECT_EQ(op_of("kind = \"transform\"\nselect = \"cube\"\nmin = [0, 0, 0]\nmax = [1, 1, 1]\n"), Op{Op::Transform{}});
  EXPECT_EQ(op_of("kind = \"transform\"\nselect = \"box\"\nmin = [0, 0]\nmax = [1, 1, 1]\n"), Op{Op::Transform{}});
  EXPECT_EQ(op_of("kind = \"transform\"\nmin = [0, 0, 0]\nmax = [1, 1, 1]\n"), Op{Op::Transform{}});

  // center and radius are the spherize's own keys: an inline sphere always lacks them
  Op::Spherize spherize;
  spherize.center = {0, 1, 0};
  spherize.radius = 0.1f;
  EXPECT_EQ(op_of("kind = \"spherize\"\nselect = \"sphere\"\ncenter = [0, 1, 0]\nradius = 0.1\nfalloff = 0.01\n"),
            Op{spherize});
  // Selecting all needs no keys of its own, so nothing is taken from it by the spherize and the
  // selection survives.
  Op::Spherize spherize_all = spherize;
  spherize_all.selection = Selection{Selection::All{}};
  EXPECT_EQ(op_of("kind = \"spherize\"\nselect = \"all\"\ncenter = [0, 1, 0]\nradius = 0.1\n"), Op{spherize_all});

  // In contrast to the selection, the operation's own keys are strict. An index past the last kind
  // is an invalid value, while a negative one is an invalid type. With both center and radius
  // missing, center is reported. In the last case the bad min belongs to the selection and is
  // swallowed, so the error names the 2 given for scale, although min sorts first.
  expect_failures({
      {"missing kind", with_op("distance = 1\n"), "missing field `kind`"},
      {"kind with capital", with_op("kind = \"Inflate\"\n"),
       "unknown variant `Inflate`, expected one of `delta`, `transform`, `inflate`, `spherize`"},
      {"kind index too large", with_op("kind = 4\n"), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"kind negative", with_op("kind = -1\n"), "invalid type: integer `-1`, expected variant identifier"},
      {"kind float", with_op("kind = 1.0\n"), "invalid type: floating point `1.0`, expected variant identifier"},
      {"kind switch", with_op("kind = true\n"), "invalid type: boolean `true`, expected variant identifier"},
      {"op as text", with_slider("id = \"s\"\nlabel = \"S\"\nkey = [{ at = 1, op = [\"x\"] }]\n"),
       "invalid type: string \"x\", expected internally tagged enum Op"},
      {"spherize without radius", with_op("kind = \"spherize\"\ncenter = [0, 0, 0]\n"), "missing field `radius`"},
      {"spherize without center and radius", with_op("kind = \"spherize\"\n"), "missing field `center`"},
      {"inflate without distance", with_op("kind = \"inflate\"\nregion = \"r\"\n"), "missing field `distance`"},
      {"distance text", with_op("kind = \"inflate\"\ndistance = \"x\"\n"), "invalid type: string \"x\", expected f32"},
      {"sharp number", with_op("kind = \"inflate\"\ndistance = 1\nsharp = 1\n"),
       "invalid type: integer `1`, expected a boolean"},
      {"pivot of two", with_op("kind = \"transform\"\npivot = [0, 0]\n"), "invalid length 2, expected an array of length 3"},
      {"pivot of four", with_op("kind = \"transform\"\npivot = [0, 0, 0, 0]\n"),
       "invalid length 4, expected an array of length 3"},
      {"along_z pair of one", with_op("kind = \"transform\"\nalong_z = [[1]]\n"),
       "invalid length 1, expected an array of length 2"},
      {"indices as a number", with_op("kind = \"delta\"\nindices = 3\n"), "invalid type: integer `3`, expected a sequence"},
      {"bad variant key beside a bad selection key", with_op("kind = \"transform\"\nselect = \"box\"\nmin = 1\nscale = 2\n"),
       "invalid type: integer `2`, expected an array of length 3"},
  });
}

// A region is its id and submesh with the selection's keys in the same table. Here the selection
// is mandatory, so the errors that an operation would swallow are reported.
TEST(SliderSetReading, Regions) {
  const auto region_of = [](std::string_view lines) {
    const SliderConfig config = read_unvalidated(with_region(lines));
    // Guards the indexing in the same way as op_of does.
    return config.profile.empty() ? Region{} : config.profile[0].region[0];
  };
  // Keys of other selections are skipped: radius means nothing to "all", nor to the box further
  // down, which keeps a falloff of 0.
  EXPECT_EQ(region_of("id = \"r\"\nsubmesh = 1\nselect = \"all\"\nradius = 2\n"), (Region{"r", 1, {Selection::All{}}}));
  EXPECT_EQ(region_of("id = \"r\"\nsubmesh = 0\nselect = \"sphere\"\ncenter = [0, 1, 2]\nradius = 1\n"),
            (Region{"r", 0, {Selection::Sphere{{0, 1, 2}, 1, 0}}}));
  // An empty list is a valid selection of nothing, as long as the key is written; omitting indices
  // is an error.
  EXPECT_EQ(region_of("id = \"r\"\nsubmesh = 0\nselect = \"indices\"\nindices = []\n"),
            (Region{"r", 0, {Selection::Indices{}}}));
  // Indices cover the whole u32 range and keep the order of the text, and weights may mix integers
  // and floats.
  EXPECT_EQ(region_of("id = \"r\"\nsubmesh = 0\nselect = \"indices\"\nindices = [4294967295, 0]\nweights = [0.5, 1]\n"),
            (Region{"r", 0, {Selection::Indices{{4294967295u, 0}, {0.5f, 1}}}}));
  EXPECT_EQ(region_of("id = \"r\"\nsubmesh = 0\nselect = \"box\"\nmin = [0, 0, 0]\nmax = [1, 1, 1]\nradius = 3\n"),
            (Region{"r", 0, {Selection::Box{{0, 0, 0}, {1, 1, 1}, 0}}}));
  // A radius of 0 and a negative falloff are taken over as written, since reading checks types and
  // leaves such values alone.
  EXPECT_EQ(region_of("id = \"r\"\nsubmesh = 0\nselect = \"capsule\"\na = [0, 0, 0]\nb = [1, 1, 1]\nradius = 0\n"
                      "falloff = -1\n"),
            (Region{"r", 0, {Selection::Capsule{{0, 0, 0}, {1, 1, 1}, 0, -1}}}));

  // A centre of two numbers fails here with its length, whereas a box corner of two numbers in an
  // operation merely lost the selection. Submesh and indices follow the u32 rules of the other
  // integer fields. A region has to be a table: the positional form that profiles and sliders
  // accept is refused.
  expect_failures({
      {"tag with capital", with_region("id = \"r\"\nsubmesh = 0\nselect = \"Sphere\"\n"),
       "unknown variant `Sphere`, expected one of `indices`, `sphere`, `box`, `capsule`, `all`"},
      {"no select", with_region("id = \"r\"\nsubmesh = 0\ncenter = [0, 0, 0]\nradius = 1\n"), "missing field `select`"},
      {"select as a number", with_region("id = \"r\"\nsubmesh = 0\nselect = 1\n"),
       "invalid type: integer `1`, expected variant identifier"},
      {"no id", with_region("submesh = 0\nselect = \"all\"\n"), "missing field `id`"},
      {"no submesh", with_region("id = \"r\"\nselect = \"all\"\n"), "missing field `submesh`"},
      {"negative submesh", with_region("id = \"r\"\nsubmesh = -1\nselect = \"all\"\n"),
       "invalid value: integer `-1`, expected u32"},
      {"index -1", with_region("id = \"r\"\nsubmesh = 0\nselect = \"indices\"\nindices = [-1]\n"),
       "invalid value: integer `-1`, expected u32"},
      {"index too large", with_region("id = \"r\"\nsubmesh = 0\nselect = \"indices\"\nindices = [4294967296]\n"),
       "invalid value: integer `4294967296`, expected u32"},
      {"index float", with_region("id = \"r\"\nsubmesh = 0\nselect = \"indices\"\nindices = [1.0]\n"),
       "invalid type: floating point `1.0`, expected u32"},
      {"weights not numbers", with_region("id = \"r\"\nsubmesh = 0\nselect = \"indices\"\nindices = [1]\nweights = [\"a\"]\n"),
       "invalid type: string \"a\", expected f32"},
      {"missing indices", with_region("id = \"r\"\nsubmesh = 0\nselect = \"indices\"\n"), "missing field `indices`"},
      {"sphere without radius", with_region("id = \"r\"\nsubmesh = 0\nselect = \"sphere\"\ncenter = [0, 0, 0]\n"),
       "missing field `radius`"},
      {"centre of two", with_region("id = \"r\"\nsubmesh = 0\nselect = \"sphere\"\ncenter = [0, 0]\nradius = 1\n"),
       "invalid length 2, expected an array of length 3"},
      {"capsule end of four", with_region("id = \"r\"\nsubmesh = 0\nselect = \"capsule\"\na = [0, 0, 0, 0]\nb = [0, 0, 0]\nradius = 1\n"),
       "invalid length 4, expected an array of length 3"},
      {"region as text", slider_set_text("region = [\"x\"]\n"), "invalid type: string \"x\", expected struct Region"},
      {"region as a positional array", slider_set_text("region = [[\"r\", 0]]\n"),
       "invalid type: sequence, expected struct Region"},
  });
}

TEST(SliderSetReading, ErrorsCarryTheirPosition) {
  // Returns the whole error so that line and column can be checked too. A text that loads by
  // mistake gives an empty error, while an error of another kind would make std::get throw and
  // fail the test.
  const auto failure = [](std::string_view text) {
    auto loaded = parse_slider_set(text);
    EXPECT_FALSE(loaded.has_value());
    return loaded ? TomlError{} : std::get<ConfigError::Parse>(loaded.error().kind).error;
  };
  // a missing key points at its table, a bad value at the value
  const TomlError missing = failure(with_slider("id = \"s\"\n"));
  EXPECT_EQ(missing.message, "missing field `label`");
  EXPECT_EQ(missing.line, 8u);
  EXPECT_EQ(missing.column, 1u);
  const TomlError bad = failure(with_slider("id = \"s\"\nlabel = 7\n"));
  EXPECT_EQ(bad.line, 10u);
  EXPECT_EQ(bad.column, 9u);
  // The printable form puts the position in front of the bare message, which is why the other
  // tests compare message alone.
  EXPECT_EQ(toml_error_text(bad), "TOML parse error at line 10, column 9: invalid type: integer `7`, expected a string");

  // syntax errors, a key written twice among them, are the TOML parser's own
  const TomlError twice = failure("[config]\nname = \"a\"\nname = \"b\"\n");
  EXPECT_EQ(twice.line, 3u);
  // Searches for one word because the rest of the sentence is the parser's wording.
  EXPECT_NE(twice.message.find("redefine"), std::string::npos) << twice.message;
  const TomlError syntax = failure(with_slider("id = \"s\"\nlabel = \"S\"\nkey = [\n"));
  // Where an unclosed array is noticed is up to the parser, so the test asks only that some line
  // is given, as lines count from 1.
  EXPECT_GT(syntax.line, 0u);
}

}  // namespace
}  // namespace tvl::config
