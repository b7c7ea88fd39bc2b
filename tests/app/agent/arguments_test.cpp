/*
 * Pins down how typed values are read out of the JSON arguments of a tool call, and how names and
 * paths are compared. Optional readers answer a missing key and a value of the wrong kind alike,
 * with nothing; required readers turn both into one error text naming the key. No reader converts
 * between kinds, so "7" is no number and 1 is no boolean. The path readers build further checks on
 * top of the text, and the vertex reader has refusals of its own. The functions are called with
 * plain values and share no state, so the tests can run in any order.
 */
#include "app/kit/agent/arguments.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tvl::app::agent::arguments_test {

TEST(NumberArgument, ReadsEveryKindOfJsonNumberAndNothingElse) {
  // 16777217 is 2^24 + 1, one bit more than an f32's 24 significant bits can hold. It lies halfway
  // between two floats and ties to the even one, 16777216, so a large whole number is rounded
  // rather than refused.
  const Json arguments = Json::parse(R"({"u": 7, "i": -7, "f": 7.5, "big": 16777217, "text": "7",
                                         "flag": true, "list": [7], "null": null})");
  struct Case {
    const char* key;
    std::optional<float> value;
  };
  const Case cases[] = {
      {"u", 7.0f},      {"i", -7.0f},          {"f", 7.5f},
      {"big", 16777216.0f},  // the nearest f32
      {"text", std::nullopt}, {"flag", std::nullopt}, {"list", std::nullopt},
      {"null", std::nullopt}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(number_argument(arguments, c.key), c.value) << c.key;
}

TEST(NarrowToF32, RoundsBeyondTheRangeAsTheHardwareDoesWithoutUndefinedBehaviour) {
  // A plain cast of a double outside float's range is undefined in C++, hence a function for it.
  // kMax is 2^128 - 2^104 and the next step would be 2^128. Adding 2^102 is a quarter of that step
  // and rounds back to kMax; adding 2^103 is exactly half and ties to infinity. A double holds
  // both sums exactly.
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    double value;
    float narrowed;
  };
  const Case cases[] = {
      {0.1, 0.1f},           {-2.5, -2.5f},       {double(kMax), kMax},
      {double(kMax) + 0x1p102, kMax},  // below the midpoint to 2^128: the largest f32
      {double(kMax) + 0x1p103, kInf},  // the midpoint ties to the even neighbour
      {1e39, kInf},          {-1e39, -kInf},      {1e308, kInf},
  };
  for (const Case& c : cases) EXPECT_EQ(narrow_to_f32(c.value), c.narrowed) << c.value;
  // number_argument narrows in the same way, so a huge JSON number arrives as infinity and not as
  // absent. A caller that needs a finite value has to check for it.
  EXPECT_EQ(number_argument(Json::parse(R"({"yaw": 1e39})"), "yaw"), kInf);
}

TEST(OptionalTextAndBoolArguments, ReadTheirKindAndCountEveryOtherKindAsAbsent) {
  const Json arguments = Json::parse(R"({"text": "  REDmod ", "empty": "", "yes": true, "no": false,
                                         "number": 1, "true_text": "true", "null": null, "list": ["x"],
                                         "object": {"x": true}})");
  struct Case {
    const char* key;
    std::optional<std::string> text;
    std::optional<bool> flag;
  };
  const Case cases[] = {
      {"text", "  REDmod ", std::nullopt},  // unchanged, untrimmed
      {"empty", "", std::nullopt},
      {"yes", std::nullopt, true},
      {"no", std::nullopt, false},
      {"number", std::nullopt, std::nullopt},
      {"true_text", "true", std::nullopt},  // a text is no boolean
      {"null", std::nullopt, std::nullopt},
      {"list", std::nullopt, std::nullopt},
      {"object", std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  // Every key goes through both readers, which shows that no value counts as text and boolean at
  // once. A caller cannot tell a wrong kind from a missing key, but an empty text does count as
  // present.
  for (const Case& c : cases) {
    EXPECT_EQ(optional_text_argument(arguments, c.key), c.text) << c.key;
    EXPECT_EQ(optional_bool_argument(arguments, c.key), c.flag) << c.key;
  }
}

TEST(RequiredTextArgument, TakesTheTextUnchangedAndRefusesEverythingElse) {
  const Json arguments = Json::parse(R"({"body": "  Female V ", "number": 3, "empty": ""})");
  EXPECT_EQ(required_text_argument(arguments, "body"), "  Female V ");
  // An empty text is still a text: refusing it is left to the caller. Surrounding blanks are kept
  // as well, as in "  Female V ".
  EXPECT_EQ(required_text_argument(arguments, "empty"), "");
  EXPECT_EQ(required_text_argument(arguments, "number").error(), "missing string argument `number`");
  EXPECT_EQ(required_text_argument(arguments, "gone").error(), "missing string argument `gone`");
}

TEST(Arguments, ThatAreNotAnObjectMakeEveryKeyAbsent) {
  // The array holds both an object with the key `body` and the bare text "body", so a lookup that
  // searched inside lists or matched elements by value would be caught.
  for (const Json& arguments : {Json::parse(R"([{"body": "x"}, "body"])"), Json("body"), Json(nullptr), Json(3)}) {
    EXPECT_EQ(find_argument(arguments, "body"), nullptr) << arguments.dump();
    EXPECT_EQ(required_text_argument(arguments, "body").error(), "missing string argument `body`");
    EXPECT_EQ(number_argument(arguments, "body"), std::nullopt);
    EXPECT_EQ(optional_text_argument(arguments, "body"), std::nullopt);
    EXPECT_EQ(optional_bool_argument(arguments, "body"), std::nullopt);
    // A list reader has no way to report absence, so the caller gets an empty list, the same as
    // for a list without texts.
    EXPECT_TRUE(text_list_argument(arguments, "body").empty());
    EXPECT_EQ(absolute_path_argument(arguments).error(), "missing string argument `path`");
  }
}

TEST(AbsolutePathArgument, TakesOnlyPathsFromTheRoot) {
  struct Case {
    const char* arguments;
    std::optional<std::string> path;  // none: refused with `refusal`
    std::string refusal;
  };
  // Absolute means that the first character is "/". Drive letters, a leading backslash, "~" and a
  // leading blank are all refused, and nothing is expanded or trimmed to make them fit. A missing
  // or non-text `path` keeps the error of the required text reader, while an empty text gets the
  // path error.
  const Case cases[] = {
      {R"({"path": "/home/v/mods/body.archive"})", "/home/v/mods/body.archive", ""},
      {R"({"path": "/"})", "/", ""},
      {R"({"path": "mods/body.archive"})", std::nullopt, "`mods/body.archive` must be an absolute path"},
      {R"({"path": "./body.archive"})", std::nullopt, "`./body.archive` must be an absolute path"},
      {R"({"path": "~/body.archive"})", std::nullopt, "`~/body.archive` must be an absolute path"},
      {R"({"path": "C:\\mods\\body.archive"})", std::nullopt, "`C:\\mods\\body.archive` must be an absolute path"},
      {R"({"path": "C:"})", std::nullopt, "`C:` must be an absolute path"},
      {R"({"path": "\\data"})", std::nullopt, "`\\data` must be an absolute path"},
      {R"({"path": " /leading/blank"})", std::nullopt, "` /leading/blank` must be an absolute path"},
      {R"({"path": ""})", std::nullopt, "`` must be an absolute path"},
      {R"({"path": 5})", std::nullopt, "missing string argument `path`"},
      {R"({"file": "/x"})", std::nullopt, "missing string argument `path`"},
  };
  for (const Case& c : cases) {
    const auto result = absolute_path_argument(Json::parse(c.arguments));
    if (c.path) {
      ASSERT_TRUE(result.has_value()) << c.arguments << ": " << result.error();
      // Compares the stored path text itself, so any normalising of an accepted path would show up
      // here.
      EXPECT_EQ(result->native(), *c.path);
    } else {
      ASSERT_FALSE(result.has_value()) << c.arguments;
      EXPECT_EQ(result.error(), c.refusal);
    }
  }
}

// The system calls stop at a NUL that the extension and protected-folder checks read past, and
// a line break or ESC would travel into the log and the files that store paths: every control
// character is refused before anything looks at the file system, absolute or not.
TEST(AbsolutePathArgument, RefusesEveryControlCharacterFirst) {
  std::vector<std::string> texts;
  // The byte is added as a std::string of length 1, which keeps the NUL of the first round; as a C
  // string it would end the text there.
  for (int byte = 0; byte < 0x20; ++byte) texts.push_back("/x/victim.txt" + std::string(1, char(byte)) + ".corv");
  texts.push_back("/x/del\x7f.corv");
  // The length must be given, because building from the literal alone would stop at the NUL. It
  // counts the NUL too: 24 characters before it, 1 for itself and 31 after make 56. Change the
  // count together with the text.
  texts.push_back(std::string("/game/archive/pc/content\0/../../archive/pc/mod/x.archive", 56));
  // Relative as well as holding a NUL (8 + 1 + 5 = 14 characters): the control-character message
  // must win, which shows that this check comes before the one for absolute paths.
  texts.push_back(std::string("relative\0.corv", 14));
  texts.push_back("\x1b[31m/x.corv");
  for (const std::string& text : texts) {
    const auto result = absolute_path_argument(Json{{"path", text}});
    ASSERT_FALSE(result.has_value()) << text;
    // The refusal repeats the text as it was given, control character included, so whoever prints
    // it receives that byte too.
    EXPECT_EQ(result.error(), "`" + text + "` must be an absolute path without control characters");
    EXPECT_EQ(absolute_path_text(text).error(), result.error());
  }
  // bytes past ASCII are no control characters: a path in any script, or one not even UTF-8
  for (const std::string text : {"/home/v/Körper \xe2\x80\xa8/a.corv", "/x/\xff\xfe.corv", "/x/~$ !\"'.corv"})
    EXPECT_EQ(absolute_path_text(text).value().native(), text);
}

TEST(TextListArgument, KeepsTheTextElementsInOrderAndSkipsTheRest) {
  const Json arguments = Json::parse(R"({"names": ["b", 1, null, "a", ["c"], {"d": "e"}, true, "", "b"],
                                         "single": "a", "object": {"x": "y"}})");
  // Order, the repeated "b" and the empty text all survive. Elements of other kinds are dropped
  // without an error, so the result can be shorter than the list and positions need not match.
  EXPECT_EQ(text_list_argument(arguments, "names"), (std::vector<std::string>{"b", "a", "", "b"}));
  // A lone text is not taken as a list of one.
  EXPECT_TRUE(text_list_argument(arguments, "single").empty());
  EXPECT_TRUE(text_list_argument(arguments, "object").empty());
  EXPECT_TRUE(text_list_argument(arguments, "missing").empty());
}

TEST(RequiredBoolArgument, TakesABooleanAndRefusesEveryOtherKindWithTheKey) {
  const Json arguments = Json::parse(R"({"yes": true, "no": false, "text": "true", "number": 1,
                                         "null": null, "list": [true]})");
  EXPECT_EQ(required_bool_argument(arguments, "yes"), true);
  EXPECT_EQ(required_bool_argument(arguments, "no"), false);
  // Unlike the optional reader, a wrong kind is an error here, with the same wording as for the
  // missing key `include`.
  for (const char* key : {"text", "number", "null", "list", "include"})
    EXPECT_EQ(required_bool_argument(arguments, key).error(), fmt::format("missing boolean argument `{}`", key))
        << key;
  EXPECT_EQ(required_bool_argument(Json::array({true}), "include").error(), "missing boolean argument `include`")
      << "arguments that are no object hold no key";
}

TEST(VertexRefArgument, ReadsThePairAndRefusesWithItsOwnTexts) {
  // The result has three outcomes: a vertex, nothing at all, or a refusal. A value that is no
  // array counts as absent, while an array that does not fit is refused.
  struct Case {
    const char* value;  // the JSON under the key `pick`; null: the key is missing
    std::optional<bodies::VertexRef> vertex;
    std::string refusal;  // empty: read without a refusal
  };
  // The checks run in order: two elements, an integer submesh, an integer vertex, then the
  // vertex's 32-bit limit. 4294967296 is 2^32, whose low 32 bits are 0, so cutting it would
  // silently pick vertex 0. The submesh has no such limit and keeps 2^64 - 1.
  const Case cases[] = {
      {"[0, 12]", bodies::VertexRef{0, 12}, ""},
      {"[3, 4294967295]", bodies::VertexRef{3, 4294967295u}, ""},  // the largest vertex number kept
      {"[18446744073709551615, 1]", bodies::VertexRef{18446744073709551615u, 1}, ""},
      // A vertex number past 32 bits is refused as it stands, never cut to its low bits.
      {"[0, 4294967296]", std::nullopt, "no vertex 4294967296 in submesh 0"},
      {"[7, 18446744073709551615]", std::nullopt, "no vertex 18446744073709551615 in submesh 7"},
      {"[0, 12.0]", std::nullopt, "vertex must be an integer"},  // whole, but a fraction's kind
      {"[0, 1e3]", std::nullopt, "vertex must be an integer"},
      {"[1, -3]", std::nullopt, "vertex must be an integer"},
      {"[1, \"2\"]", std::nullopt, "vertex must be an integer"},
      {"[-1, 3]", std::nullopt, "submesh must be an integer"},
      {"[0.0, 3]", std::nullopt, "submesh must be an integer"},
      {"[null, 4294967296]", std::nullopt, "submesh must be an integer"},  // the submesh is read first
      {"[1, 2, 3]", std::nullopt, "`pick` takes [submesh, vertex]"},
      {"[5]", std::nullopt, "`pick` takes [submesh, vertex]"},
      {"[]", std::nullopt, "`pick` takes [submesh, vertex]"},
      {"\"0, 12\"", std::nullopt, ""},  // a text is no array: absent
      {"{\"submesh\": 0, \"vertex\": 12}", std::nullopt, ""},
      {"null", std::nullopt, ""},
      {nullptr, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // The value is pasted in as raw JSON so that 12 and 12.0 keep their different number kinds;
    // the doubled braces are fmt's escape for single ones. A null pointer leaves the key out,
    // whereas the text "null" writes a JSON null.
    const Json arguments = c.value ? Json::parse(fmt::format(R"({{"pick": {}}})", c.value)) : Json::object();
    const auto read = vertex_ref_argument(arguments, "pick");
    const char* shown = c.value ? c.value : "(missing)";
    // An empty refusal stands for a successful read, including the rows whose vertex is none
    // because the argument counts as absent.
    if (c.refusal.empty()) {
      ASSERT_TRUE(read.has_value()) << shown << ": " << read.error();
      EXPECT_EQ(*read, c.vertex) << shown;
    } else {
      ASSERT_FALSE(read.has_value()) << shown;
      EXPECT_EQ(read.error(), c.refusal) << shown;
    }
  }
}

TEST(VertexRefArgument, ReadsSignedIntegersBuiltInCodeLikeParsedOnes) {
  // Plain int literals are stored as signed numbers, while the parser stores non-negative ones as
  // unsigned. A reader that accepted only the unsigned kind would refuse this 40; the -40 below
  // must still be refused.
  const Json arguments = {{"select", Json::array({2, 40})}};
  EXPECT_EQ(vertex_ref_argument(arguments, "select").value(), std::optional(bodies::VertexRef{2, 40}));
  EXPECT_EQ(vertex_ref_argument(Json{{"select", Json::array({2, -40})}}, "select").error(),
            "vertex must be an integer");
}

TEST(NameComparisons, ExactCaselessAndPathEqual) {
  struct Case {
    const char* a;
    const char* b;
    bool exact;
    bool caseless;
    bool path;
  };
  // The three comparisons are independent, and none of them implies the path one except for
  // identical texts. "/cache/imported/Body" matches its lower-case form caselessly but not as a
  // path, while doubled separators, "." parts and a trailing separator matter to the two name
  // comparisons alone.
  const Case cases[] = {
      {"Female V", "Female V", true, true, true},
      {"Female V", "female v", false, true, false},       // a label in other case
      {"Female V", "Female V ", false, false, false},     // nothing is trimmed
      {"Ä", "ä", false, false, false},                    // only A to Z fold
      {"/cache/imported/body", "/cache//imported///body", false, false, true},  // doubled separators
      {"/cache/imported/body", "/cache/./imported/body/", false, false, true},
      {"/cache/imported/body", "\\cache\\imported\\body", false, false, true},  // either separator
      {"/cache/imported/Body", "/cache/imported/body", false, true, false},      // paths keep case
      {"/cache/imported/body", "/cache/imported/bodies", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_equal_exact(c.a, c.b), c.exact) << c.a << " | " << c.b;
    EXPECT_EQ(names_equal_caseless(c.a, c.b), c.caseless) << c.a << " | " << c.b;
    EXPECT_EQ(paths_equal(c.a, c.b), c.path) << c.a << " | " << c.b;
  }
}

}  // namespace tvl::app::agent::arguments_test
