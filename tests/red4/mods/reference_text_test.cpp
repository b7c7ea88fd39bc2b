// Reading depot paths out of converted JSON and ArchiveXL text, and the missing-files warning.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "red4/mods/dependencies.h"
#include "red4/mods/references.h"

namespace tvl::red4::reference_text_test {

using Paths = std::vector<std::string>;

// A WolvenKit depot path object.
Json depot(std::string path) { return Json{{"DepotPath", {{"$type", "ResourcePath"}, {"$storage", "string"}, {"$value", path}}}}; }

// Expected paths are in normalised form: lower case, backslashes only, no leading separator. So
// "/b/c.xbm" must come back as "b\c.xbm", and "\B.MI" counts as a repeat of "b.mi". A plain string
// such as "a\b.mi" in an array adds nothing, because a path is taken only from the $value of an
// object whose $type is ResourcePath.
TEST(CollectResourcePaths, WalksTheDocumentInOrder) {
  const struct {
    const char* rule;
    Json document;
    Paths paths;
  } cases[] = {
      {"nested arrays and objects in document order",
       Json{{"Data", {{"RootChunk", {{"materials", Json::array({depot("Base\\A.mi"), Json::array({depot("/b/c.xbm")})})},
                                     {"template", depot("base/d.mt")}}}}}},
       {"base\\a.mi", "b\\c.xbm", "base\\d.mt"}},
      {"a $value without a dot is no path",
       Json::array({depot("base\\none"), depot("0"), depot("x.y")}),
       {"x.y"}},
      {"a ResourcePath object's other members are not walked",
       Json{{"$type", "ResourcePath"}, {"$value", "a.mi"}, {"inner", depot("hidden.mi")}},
       {"a.mi"}},
      {"a ResourcePath without a text value is walked like any object",
       Json{{"$type", "ResourcePath"}, {"$value", 5}, {"inner", depot("seen.mi")}},
       {"seen.mi"}},
      {"another type is walked",
       Json{{"$type", "CName"}, {"$value", "a.b"}, {"x", depot("c.d")}},
       {"c.d"}},
      {"duplicates keep their first place",
       Json::array({depot("b.mi"), depot("A.mi"), depot("\\B.MI"), depot("a.mi")}),
       {"b.mi", "a.mi"}},
      {"scalars add nothing", Json::array({1, "a\\b.mi", true, nullptr}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_resource_paths(c.document), c.paths) << c.rule;
}

// One level of recursion per array would need 100000 nested calls here, so the walk has to keep
// its pending nodes off the call stack.
TEST(CollectResourcePaths, DeepDocumentsDoNotExhaustTheStack) {
  Json document = depot("deep.mi");
  // Moving hands the tree built so far to the new array. A copy at each level would repeat all the
  // earlier nesting.
  for (int i = 0; i < 100000; ++i) document = Json::array({std::move(document)});
  EXPECT_EQ(collect_resource_paths(document), Paths{"deep.mi"});
}

// Both arguments change in place: texts keeps the first occurrence of whatever seen did not
// already hold, and seen gains what was kept. With texts a, b, c and seen b, texts ends as a, c
// and seen as a, b, c.
TEST(DedupeStrings, DropsSeenAndRepeatedTexts) {
  const struct {
    Paths texts;
    std::unordered_set<std::string> seen;
    Paths kept;
  } cases[] = {
      {{}, {}, {}},
      {{"a", "b", "a", "c", "b"}, {}, {"a", "b", "c"}},
      {{"a", "b", "c"}, {"b"}, {"a", "c"}},
      {{"x", "x"}, {"x"}, {}},
  };
  for (const auto& c : cases) {
    // The table is const and the call edits its arguments, so each case works on copies.
    Paths texts = c.texts;
    std::unordered_set<std::string> seen = c.seen;
    dedupe_strings(texts, seen);
    EXPECT_EQ(texts, c.kept);
    // Adding only the kept texts is enough, since a dropped text was either in seen already or
    // equal to a kept one.
    std::unordered_set<std::string> expected_seen = c.seen;
    expected_seen.insert(c.kept.begin(), c.kept.end());
    EXPECT_EQ(seen, expected_seen);
  }
}

// The text is cut into tokens, and a token counts when it has a backslash and an extension of 1 to
// 12 bytes. Without a dot the whole token is measured: "a\bc" passes with 4 bytes,
// "a\bcdefghijklmn" fails with 15. That is also why "base\my-file.mi" gives "base\my": the dash
// splits it, the 7 bytes left pass, and "file.mi" has no backslash.
TEST(CollectDepotReferences, TakesBackslashPathsOfArchiveXlText) {
  const struct {
    const char* rule;
    // In the white space case the literal is closed after \x83 and reopened, because the "b" of
    // "base" is a hex digit and would otherwise be read as part of the escape.
    std::string text;
    // Repeats are compared after normalising, so "A\Z.MI" adds nothing once "a\z.mi" is present. A
    // token of separators alone normalises to nothing and is dropped.
    Paths paths;
  } cases[] = {
      {"a dash item", "resource:\n  patch:\n    - base\\Mod\\A.mi\n", {"base\\mod\\a.mi"}},
      {"comments are cut", "- base\\a.mi # base\\b.mi\n# base\\c.mi", {"base\\a.mi"}},
      {"quotes, commas, colons and brackets split",
       "x: [\"base\\a.mi\",'base\\b.ent']\nkey:base\\c.app", {"base\\a.mi", "base\\b.ent", "base\\c.app"}},
      {"a dash splits inside a name", "base\\my-file.mi", {"base\\my"}},
      {"Unicode white space splits", "base\\a.mi\xE2\x80\x83" "base\\b.mi\tbase\\c.mi", {"base\\a.mi", "base\\b.mi", "base\\c.mi"}},
      {"extensions of 1 and 12 bytes count", "a\\b.x a\\c.abcdefghijkl", {"a\\b.x", "a\\c.abcdefghijkl"}},
      {"13 bytes or an empty extension do not", "a\\b.abcdefghijklm a\\c.", {}},
      {"no dot: the whole token is the extension", "a\\bc a\\bcdefghijklmn", {"a\\bc"}},
      {"forward slashes only do not count", "- base/mod/a.mi", {}},
      {"mixed separators are normalised", "- /Base/Mod\\A.MI", {"base\\mod\\a.mi"}},
      {"carriage returns end lines", "- a\\b.mi\r\n- a\\c.mi\r\n", {"a\\b.mi", "a\\c.mi"}},
      {"first occurrence order", "a\\z.mi a\\y.mi A\\Z.MI", {"a\\z.mi", "a\\y.mi"}},
      {"separators alone name no file", "- \\ \\\\ \\/\\ /\\ base\\a.mi", {"base\\a.mi"}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_depot_references(c.text), c.paths) << c.rule;
}

// Four names is the limit, so the cases sit on either side of it: four files are all named, and a
// fifth appears only as a count.
TEST(MissingReferencesSummary, NamesFourAndCountsTheRest) {
  BodyDependencies none;
  EXPECT_EQ(missing_references_summary(none), std::nullopt);

  BodyDependencies four;
  // The second value, "body.mesh", must not show up in the message; only the missing path does.
  for (const char* path : {"a.xbm", "b.xbm", "c.xbm", "d.xbm"}) four.missing.push_back({path, "body.mesh"});
  EXPECT_EQ(missing_references_summary(four),
            "The shaped body references files that no installed mod or the game provides: a.xbm, b.xbm, c.xbm, "
            "d.xbm. Install the body mod it came from, or the body may show without its textures in game.");

  // Starting from the same four entries makes the fifth the only difference, so "d.xbm." has to
  // turn into "d.xbm and 1 more."
  BodyDependencies five = four;
  five.missing.push_back({"e.xbm", "body.mesh"});
  EXPECT_EQ(missing_references_summary(five),
            "The shaped body references files that no installed mod or the game provides: a.xbm, b.xbm, c.xbm, "
            "d.xbm and 1 more. Install the body mod it came from, or the body may show without its textures in "
            "game.");
}

}  // namespace tvl::red4::reference_text_test
