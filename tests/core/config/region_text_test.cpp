// Region text: the exact lines, the number format, escaping of ids, and reading the text back
// (with our reader and with python3's tomllib).
#include "core/config/region_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "core/config/loader.h"
#include "core/config/validate.h"
#include "testkit/lib/config_fixtures.h"

namespace tvl::config {
namespace {

// Each expected string is the whole output, so the header, the key order, the spacing and the
// final newline are all fixed. Whole numbers in float fields come out with a point, as in center x
// = 0 giving 0.0, while submesh and indices stay integers.
TEST(RegionText, WritesTheLinesOfEachKind) {
  EXPECT_EQ(region_to_toml(Region{"chest", 0, {Selection::Sphere{{0, 1.25f, 0.1f}, 0.05f, 0.02f}}}),
            "[[profile.region]]\nid = \"chest\"\nsubmesh = 0\nselect = \"sphere\"\ncenter = [0.0, 1.25, 0.1]\n"
            "radius = 0.05\nfalloff = 0.02\n");
  // Weights get their own line after the indices, in the same order: index 4 has weight 1.0 and
  // index 5 has 0.5.
  EXPECT_EQ(region_to_toml(Region{"n", 3, {Selection::Indices{{4, 5}, {1, 0.5f}}}}),
            "[[profile.region]]\nid = \"n\"\nsubmesh = 3\nselect = \"indices\"\nindices = [4, 5]\nweights = [1.0, 0.5]\n");
  // With no weights the weights line is left out, but an empty index list is still written as [].
  EXPECT_EQ(region_to_toml(Region{"n", 0, {Selection::Indices{}}}),
            "[[profile.region]]\nid = \"n\"\nsubmesh = 0\nselect = \"indices\"\nindices = []\n");
  EXPECT_EQ(region_to_toml(Region{"b", 1, {Selection::Box{{-1, -2, -3}, {1, 2, 3}, 0}}}),
            "[[profile.region]]\nid = \"b\"\nsubmesh = 1\nselect = \"box\"\nmin = [-1.0, -2.0, -3.0]\n"
            "max = [1.0, 2.0, 3.0]\nfalloff = 0.0\n");
  EXPECT_EQ(region_to_toml(Region{"c", 2, {Selection::Capsule{{0, 0, 0}, {0, 0, 1}, 0.1f, 0.05f}}}),
            "[[profile.region]]\nid = \"c\"\nsubmesh = 2\nselect = \"capsule\"\na = [0.0, 0.0, 0.0]\n"
            "b = [0.0, 0.0, 1.0]\nradius = 0.1\nfalloff = 0.05\n");
  // 4294967295 is the largest uint32_t, so a detour through a signed 32-bit type would show here
  // as a negative number.
  EXPECT_EQ(region_to_toml(Region{"all", 4294967295u, {Selection::All{}}}),
            "[[profile.region]]\nid = \"all\"\nsubmesh = 4294967295\nselect = \"all\"\n");
}

TEST(RegionText, NumbersHaveFourDecimalsAtMostAndAlwaysAPoint) {
  // Values are rounded to four decimals, then trailing zeros go, down to one digit after the
  // point. 0.03125 and 0.09375 are exact in binary and lie halfway, so they show ties going to the
  // even digit: 0.0312 and 0.0938. A negative value that rounds to zero loses its sign (-0.00004
  // gives 0.0), but -0.00006 rounds to -0.0001 and keeps it. 1e10 is written without an exponent.
  const std::pair<float, const char*> cases[] = {
      {0.02f, "0.02"},      {1.0f, "1.0"},       {100.0f, "100.0"},       {12.5f, "12.5"},
      {0.123456f, "0.1235"}, {-1.25f, "-1.25"},   {-0.00001f, "0.0"},      {-0.0f, "0.0"},
      {-0.00004f, "0.0"},    {0.03125f, "0.0312"}, {0.09375f, "0.0938"},   {-0.00006f, "-0.0001"},
      {1e10f, "10000000000.0"}, {NAN, "nan"},     {INFINITY, "inf"},       {-INFINITY, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_toml_number(value), text) << value;
  EXPECT_EQ(format_toml_vec3(0, -0.5f, 2), "[0.0, -0.5, 2.0]");
  const uint32_t indices[] = {0, 7, 4294967295u};
  // The list comes back as one string per element, so brackets and commas are left to the caller.
  EXPECT_EQ(format_index_list(indices), (std::vector<std::string>{"0", "7", "4294967295"}));
  const float weights[] = {1, 0.25f};
  EXPECT_EQ(format_weight_list(weights), (std::vector<std::string>{"1.0", "0.25"}));
}

// The region as read back from its text inside a whole set.
Region read_back(const Region& region) {
  // The region's header attaches to the profile opened last in the surrounding text, which is why
  // the result is looked up in profile[0].
  auto loaded = parse_slider_set(testkit::slider_set_text(region_to_toml(region)));
  if (!loaded) {
    // ASSERT macros expand to a bare return and cannot be used in a function that returns a value,
    // so the failure is recorded here and an empty region is returned.
    ADD_FAILURE() << fmt_config_error(loaded.error()) << "\n" << region_to_toml(region);
    return {};
  }
  return loaded->profile[0].region.at(0);
}

void expect_near(const Float3& a, const Float3& b) {
  // Rounding to four decimals moves a value by at most 0.00005; the tolerance is twice that, which
  // leaves room for float error.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-4f);
}

TEST(RegionText, ReadsBackWithinTheRounding) {
  // Most numbers have more digits than the text keeps, such as -1.987654, which is written as
  // -1.9877. The capsule's y values of 0.00004 and -0.00004 both become 0.0 and still lie within
  // the tolerance.
  const Region regions[] = {
      {"sphere", 0, {Selection::Sphere{{0.123456f, -1.987654f, 0.5f}, 0.0512345f, 0.0123456f}}},
      {"box", 1, {Selection::Box{{-0.33333f, -0.1f, 0.9f}, {0.33333f, 0.1f, 1.16667f}, 0.00999f}}},
      {"capsule", 2, {Selection::Capsule{{0.2f, 0.00004f, 1.4f}, {0.61111f, -0.00004f, 1.4f}, 0.0666f, 0.0333f}}},
      {"indices", 0, {Selection::Indices{{1, 2, 3}, {1, 0.33333f, 0.66667f}}}},
      {"all", 0, {Selection::All{}}},
  };
  for (const Region& region : regions) {
    const Region back = read_back(region);
    EXPECT_EQ(back.id, region.id);
    EXPECT_EQ(back.submesh, region.submesh);
    // This has to stop the test on a mismatch, because std::get in the branches below throws when
    // the other variant holds a different kind.
    ASSERT_EQ(back.select.kind.index(), region.select.kind.index()) << region.id;
    if (const auto* s = std::get_if<Selection::Sphere>(&region.select.kind)) {
      const auto& b = std::get<Selection::Sphere>(back.select.kind);
      expect_near(b.center, s->center);
      EXPECT_NEAR(b.radius, s->radius, 1e-4f);
      EXPECT_NEAR(b.falloff, s->falloff, 1e-4f);
    } else if (const auto* x = std::get_if<Selection::Box>(&region.select.kind)) {
      const auto& b = std::get<Selection::Box>(back.select.kind);
      expect_near(b.min, x->min);
      expect_near(b.max, x->max);
      EXPECT_NEAR(b.falloff, x->falloff, 1e-4f);
    } else if (const auto* c = std::get_if<Selection::Capsule>(&region.select.kind)) {
      const auto& b = std::get<Selection::Capsule>(back.select.kind);
      expect_near(b.a, c->a);
      expect_near(b.b, c->b);
      EXPECT_NEAR(b.radius, c->radius, 1e-4f);
      EXPECT_NEAR(b.falloff, c->falloff, 1e-4f);
    } else if (const auto* n = std::get_if<Selection::Indices>(&region.select.kind)) {
      const auto& b = std::get<Selection::Indices>(back.select.kind);
      EXPECT_EQ(b.indices, n->indices);
      // The loop below indexes both lists by the size of the one read back, so the sizes must
      // agree first.
      ASSERT_EQ(b.weights.size(), n->weights.size());
      for (size_t i = 0; i < b.weights.size(); ++i) EXPECT_NEAR(b.weights[i], n->weights[i], 1e-4f);
    }
  }
}

// Plain rounding would turn a radius of 0.00004 into 0.0, which validation refuses because a
// radius must be > 0.
TEST(RegionText, ASmallValidRadiusStaysValidWhenPastedBack) {
  // radii below the four decimals' half step keep their digits; falloff 0 or below them stays valid
  struct Case {
    float radius;
    float falloff;
    const char* radius_text;
  };
  // 0.00004 and 0.00003 would round to zero and so keep their own digits, while 0.00006 rounds up
  // to 0.0001 as usual. The rows with falloff equal to radius sit on the edge of the rule falloff
  // <= radius, which must still hold after writing.
  const Case cases[] = {{0.00004f, 0.0f, "0.00004"}, {0.00003f, 0.00002f, "0.00003"}, {1e-7f, 1e-7f, "0.0000001"},
                        {0.00006f, 0.0f, "0.0001"}, {0.0012f, 0.0012f, "0.0012"}};
  for (const Case& c : cases) {
    for (const Selection& selection : {Selection{Selection::Sphere{{0, 1, 0}, c.radius, c.falloff}},
                                       Selection{Selection::Capsule{{0, 0, 0}, {0, 0, 1}, c.radius, c.falloff}}}) {
      const Region region{"small", 0, selection};
      // The selection must be valid before it is written, so that a refusal after the parse can
      // only come from the text.
      ASSERT_TRUE(check_selection("small", selection)) << c.radius;
      const std::string text = region_to_toml(region);
      // The newline in the searched text makes the match end with the number, so extra digits
      // would fail.
      EXPECT_NE(text.find(fmt::format("radius = {}\n", c.radius_text)), std::string::npos) << text;
      const auto loaded = parse_slider_set(testkit::slider_set_text(text));
      ASSERT_TRUE(loaded) << fmt_config_error(loaded.error()) << "\n" << text;
      const Selection& back = loaded->profile[0].region.at(0).select;
      if (const auto* sphere = std::get_if<Selection::Sphere>(&back.kind)) {
        EXPECT_GT(sphere->radius, 0.0f) << text;
      }
      if (const auto* capsule = std::get_if<Selection::Capsule>(&back.kind)) {
        EXPECT_GT(capsule->radius, 0.0f) << text;
      }
    }
  }
}

// The ids cover quotes, backslashes, control characters and UTF-8 letters. In the one with a line
// break, an unescaped quote would end the id early and turn the rest into another key. The JSON
// forms in the tomllib test follow this order, so a new id needs an entry there too.
const char* const kAwkwardIds[] = {
    "say \"hi\"", "back\\slash", "tab\there", "line\nfeed", "bell\x07", "del\x7f", "x\"]\nname = \"injected",
    "caf\xc3\xa9 \xe2\x9c\x93",
};

TEST(RegionText, EscapesIdsSoTheyReadBackEqual) {
  // ordinary ids stay byte for byte
  EXPECT_NE(region_to_toml(Region{"caf\xc3\xa9 \xe2\x9c\x93", 0, {Selection::All{}}}).find("id = \"caf\xc3\xa9 \xe2\x9c\x93\"\n"),
            std::string::npos);
  EXPECT_EQ(region_to_toml(Region{"a\"b\\c\td\x01", 0, {Selection::All{}}}),
            "[[profile.region]]\nid = \"a\\\"b\\\\c\\td\\u0001\"\nsubmesh = 0\nselect = \"all\"\n");
  for (const char* id : kAwkwardIds) {
    const Region region{id, 0, {Selection::All{}}};
    // The whole region can be compared exactly, as an All selection holds no numbers that rounding
    // could change.
    EXPECT_EQ(read_back(region), region) << id;
  }
}

TEST(RegionText, Python3TomllibReadsTheText) {
  if (testkit::run_captured({"python3", "-c", "import tomllib"}).status != 0) GTEST_SKIP() << "python3 with tomllib is not available";
  testkit::TempFolder dir;
  std::string text;
  // There is no [[profile]] header in this text, so TOML makes profile a plain table with an array
  // of regions under it. The script therefore reads ['profile']['region'] without an index.
  for (const char* id : kAwkwardIds) text += region_to_toml(Region{id, 1, {Selection::Sphere{{0, 1.25f, -0.1f}, 0.05f, 0}}});
  const auto file = dir.write("regions.toml", text);
  const auto run = testkit::run_captured(
      {"python3", "-c",
       "import json, sys, tomllib\n"
       "regions = tomllib.load(open(sys.argv[1], 'rb'))['profile']['region']\n"
       "print(json.dumps([[r['id'], r['submesh'], r['center'], r['radius']] for r in regions]))\n",
       file.string()});
  ASSERT_EQ(run.status, 0) << run.out;
  std::string expected = "[";
  for (size_t i = 0; i < std::size(kAwkwardIds); ++i) {
    // json.dumps escapes as ASCII: the same ids in JSON form
    static const char* const kJson[] = {
        "\"say \\\"hi\\\"\"", "\"back\\\\slash\"", "\"tab\\there\"", "\"line\\nfeed\"", "\"bell\\u0007\"",
        "\"del\\u007f\"", "\"x\\\"]\\nname = \\\"injected\"", "\"caf\\u00e9 \\u2713\""};
    // Every region shares the same submesh, center and radius, so only the id differs between
    // entries; the separator goes before each entry but the first.
    expected += std::string(i ? ", " : "") + "[" + kJson[i] + ", 1, [0.0, 1.25, -0.1], 0.05]";
  }
  // print ends its output with a newline, so the expected text needs one after the closing
  // bracket.
  EXPECT_EQ(run.out, expected + "]\n");
}

}  // namespace
}  // namespace tvl::config
