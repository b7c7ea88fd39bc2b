/*
 * Pins how loosely typed agent arguments become typed values. Tab names must match a known text
 * exactly, while the two list readers drop elements of the wrong kind and give an empty list when
 * the value is not an array.
 */
#include "app/kit/agent/resolvers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

namespace tvl::app::agent::resolvers_test {

TEST(ParseSideTab, TakesTheFiveTextsExactlyAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<SideTab> tab;
  };
  // Body answers to two texts, "body" and "sliders"; case, surrounding spaces and a missing letter
  // each make a text unknown.
  const Case cases[] = {
      {"body", SideTab::Body},           {"sliders", SideTab::Body},
      {"wardrobe", SideTab::Wardrobe},   {"physics", SideTab::Physics},
      {"inspector", SideTab::Inspector}, {"Body", std::nullopt},
      {"Sliders", std::nullopt},         {"physics ", std::nullopt},
      {" wardrobe", std::nullopt},       {"INSPECTOR", std::nullopt},
      {"", std::nullopt},                {"slider", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_side_tab(c.text), c.tab) << '"' << c.text << '"';
}

TEST(JsonPathList, KeepsTheTextsInOrderUntrimmedAndSkipsEveryOtherKind) {
  using Paths = std::vector<std::filesystem::path>;
  // Neither the nested array nor the object is searched for paths, so "/x" and "/y" stay out.
  EXPECT_EQ(json_path_list(Json::parse(R"([1, "/mods/a.zip", null, " /mods/b c.7z ", true, ["/x"], {"p": "/y"}])")),
            (Paths{"/mods/a.zip", " /mods/b c.7z "}));
  EXPECT_EQ(json_path_list(Json::parse("[]")), Paths{});
  EXPECT_EQ(json_path_list(Json::parse(R"("/mods/a.zip")")), Paths{}) << "a text is no list";
  EXPECT_EQ(json_path_list(Json::parse(R"(["relative", ""])")), (Paths{"relative", ""})) << "nothing is tested";
}

TEST(JsonNumberList, TakesEveryKindOfNumberAndCountsOnlyThem) {
  struct Case {
    const char* elements;
    std::vector<float> numbers;
  };
  // 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 16777216.
  // 18446744073709551615 is 2^64 - 1; its nearest double is 2^64, which a float holds exactly.
  const Case cases[] = {
      {"[0, -1, 2.5]", {0.0f, -1.0f, 2.5f}},                // a triple
      {R"([1, "2", 3])", {1.0f, 3.0f}},                     // a numeric text is skipped: two values
      {"[1, 2, 3, 4]", {1.0f, 2.0f, 3.0f, 4.0f}},           // four values
      {"[0.1, null, true, [1], {}]", {0.1f}},                // the nearest f32 of 0.1
      {"[16777217, -16777217]", {16777216.0f, -16777216.0f}},
      {"[18446744073709551615]", {18446744073709551616.0f}},  // through the nearest double
      {"[1e39]", {std::numeric_limits<float>::infinity()}},   // past the f32 range
      {"[]", {}},
      {"3", {}},  // a number is no list
  };
  for (const Case& c : cases) EXPECT_EQ(json_number_list(Json::parse(c.elements)), c.numbers) << c.elements;
}

}  // namespace tvl::app::agent::resolvers_test
