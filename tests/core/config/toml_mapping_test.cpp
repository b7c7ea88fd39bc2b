// The record mapper's faults: the key path and the place of the value they are about, and the
// two rules the kinds of files differ in (a date in a record's place, a short positional array).
#include "core/config/toml_mapping.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tvl::config::mapping::toml_mapping_test {

struct Inner {
  std::string name;
  uint32_t count = 0;
  std::string note;
  bool flag = false;
};

constexpr Field<Inner> kInnerFields[] = {
    {"name", true, assign<&Inner::name, read_text>},
    {"count", false, assign<&Inner::count, read_u32>},
    {"note", false, assign<&Inner::note, read_text>},
    {"flag", true, assign<&Inner::flag, read_switch>},
};
// slider-set rules
constexpr RecordShape<Inner> kSliderSetInner{"Inner", kInnerFields, true};
// the application files' rules
constexpr RecordShape<Inner> kAppInner{"Inner", kInnerFields, true, false, true};

Read<Inner> read_inner(const toml::node& value, const KeyPath& path) { return read_record(value, path, kSliderSetInner); }
Read<Inner> read_app_inner(const toml::node& value, const KeyPath& path) { return read_record(value, path, kAppInner); }

Read<std::vector<Inner>> read_inner_list(const toml::node& value, const KeyPath& path) {
  return read_list<Inner>(value, path, read_inner);
}

Read<std::map<std::string, Inner>> read_inner_map(const toml::node& value, const KeyPath& path) {
  return read_map<std::map<std::string, Inner>>(value, path, read_app_inner);
}

struct Outer {
  std::vector<Inner> items;
  std::map<std::string, Inner> groups;
  float scale = 1.0f;
};

constexpr Field<Outer> kOuterFields[] = {
    {"items", false, assign<&Outer::items, read_inner_list>},
    {"groups", false, assign<&Outer::groups, read_inner_map>},
    {"scale", false, assign<&Outer::scale, read_f32>},
};
constexpr RecordShape<Outer> kOuterShape{"Outer", kOuterFields, false};

Read<Outer> read_outer(std::string_view text) {
  Read<toml::table> document = parse_document(text);
  if (!document) return std::unexpected(document.error());
  return read_record(*document, KeyPath(), kOuterShape);
}

TEST(KeyPaths, KeysJoinWithDotsElementsTakeTheirIndexAndOddKeysAreQuoted) {
  const KeyPath root;
  const KeyPath groups(root, "groups");
  const KeyPath npc(groups, "npc:base\\a.mesh");
  const KeyPath physics(npc, "physics");
  const KeyPath items(root, "items");
  const KeyPath second(items, size_t{2});
  const KeyPath label(second, "label");
  EXPECT_EQ(root.text(), "");
  EXPECT_EQ(groups.text(), "groups");
  EXPECT_EQ(physics.text(), "groups.'npc:base\\a.mesh'.physics");
  EXPECT_EQ(second.text(), "items[2]");
  EXPECT_EQ(label.text(), "items[2].label");
}

TEST(Faults, CarryTheMessageTheKeyPathAndThePlaceOfTheValue) {
  struct Case {
    const char* rule;
    const char* text;
    Fault fault;
  };
  const Case cases[] = {
      {"a value in a list element", "[[items]]\nname = 'a'\nflag = true\n[[items]]\nname = 5\n",
       {"invalid type: integer `5`, expected a string", "items[1].name", 5, 8, false}},
      {"a missing key names the record and its place", "[[items]]\nname = 'a'\n",
       {"missing field `flag`", "items[0]", 1, 1, true}},
      {"a value of the root", "scale = 'x'\n",
       {"invalid type: string \"x\", expected f32", "scale", 1, 9, false}},
      {"a map entry", "[groups.\"a b\"]\nname = 'n'\nflag = 1\n",
       {"invalid type: integer `1`, expected a boolean", "groups.\"a b\".flag", 3, 8, false}},
      {"a map of the wrong kind", "groups = 3\n", {"invalid type: integer `3`, expected a map", "groups", 1, 10, false}},
      {"a list of the wrong kind", "items = {}\n", {"invalid type: map, expected a sequence", "items", 1, 9, false}},
      {"a syntax error has no key path", "scale = \n",
       {"Error while parsing key-value pair: expected value, saw '\\n'", "", 1, 9, false}},
  };
  for (const Case& c : cases) {
    Read<Outer> read = read_outer(c.text);
    ASSERT_FALSE(read) << c.rule;
    EXPECT_EQ(read.error(), c.fault) << c.rule << ": " << read.error().message << " for " << read.error().path;
  }
}

TEST(RecordRules, DatesAndShortArraysFollowTheShapesRules) {
  struct Case {
    const char* rule;
    const char* text;
    const char* message;  // nullptr: reads
  };
  const Case cases[] = {
      // slider sets: a date reads as a table without keys; a short array is a length error,
      // the first absent optional field ending the values
      {"slider sets: a date is a record without keys", "items = [1979-05-27]\n", "missing field `name`"},
      {"slider sets: short of a required field", "items = [[]]\n",
       "invalid length 0, expected struct Inner with 4 elements"},
      {"slider sets: an absent optional field ends the values", "items = [['a']]\n", nullptr},
      {"slider sets: every field", "items = [['a', 1, 'n', true, 'extra']]\n", nullptr},
      // the application's files: a date is of the wrong kind; a short array names the key
      {"app files: a date is of the wrong kind", "groups = { g = 1979-05-27 }\n",
       "invalid type: date, expected struct Inner"},
      {"app files: short of a required field", "groups = { g = ['a'] }\n", "missing field `flag`"},
      {"app files: an empty array names the first required field", "groups = { g = [] }\n", "missing field `name`"},
      {"app files: every field", "groups = { g = ['a', 1, 'n', true] }\n", nullptr},
  };
  for (const Case& c : cases) {
    Read<Outer> read = read_outer(c.text);
    if (!c.message) {
      EXPECT_TRUE(read) << c.rule << ": " << read.error().message;
      continue;
    }
    ASSERT_FALSE(read) << c.rule;
    EXPECT_EQ(read.error().message, c.message) << c.rule;
  }
  // a positional record keeps its values in field order
  Read<Outer> read = read_outer("groups = { g = ['a', 7, 'n', true] }\n");
  ASSERT_TRUE(read) << read.error().message;
  const Inner& g = read->groups.at("g");
  EXPECT_EQ(g.name, "a");
  EXPECT_EQ(g.count, 7u);
  EXPECT_EQ(g.note, "n");
  EXPECT_TRUE(g.flag);
}

TEST(Faults, TheSliderSetFormDropsTheKeyPath) {
  const Fault fault{"missing field `x`", "a.b", 2, 3, true};
  EXPECT_EQ(toml_error(fault), (TomlError{"missing field `x`", 2, 3}));
  EXPECT_EQ(toml_error_text(fault), "TOML parse error at line 2, column 3: missing field `x`");
}

TEST(Documents, TextOutsideAsciiReadsInStringsAndIsAPlacedFaultElsewhere) {
  // Letters such as U+0420 and U+3042 reach a hole in toml++ 3.3's test for non-ASCII blanks
  // (its table sends them to a case it marks unreachable); where they stand outside a string
  // the document must still be refused with a place, never misread.
  for (const char* text : {"scale = \u0420\n", "scale = 1 \u0420\n", "\u0420 = 1\n", "scale = 1 \u3042\n",
                           "items = [\u0420]\n", "scale\u00A0= 1\n", "scale = 1\uFEFF\n"}) {
    Read<toml::table> document = parse_document(text);
    ASSERT_FALSE(document) << text;
    EXPECT_EQ(document.error().line, 1u) << text;
    EXPECT_FALSE(document.error().message.empty()) << text;
  }
  Read<Outer> read = read_outer("groups = { g = ['\u0420\u0435', 7, '\u3042', true] }  # \u0420\n");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->groups.at("g").name, "\u0420\u0435");
  EXPECT_EQ(read->groups.at("g").note, "\u3042");
}

}  // namespace tvl::config::mapping::toml_mapping_test
