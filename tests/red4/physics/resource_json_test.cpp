// Resource JSON access: handle ids, collecting, renumbering and laying handles out once, writing
// through member names, and the object walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "red4/physics/resource_json.h"

// Each file's cases sit in a namespace of their own: the folder compiles as one unit.
namespace tvl::red4::resource_json_cases {
namespace {

Json parse(std::string_view text) { return Json::parse(text); }

// The two forms of a handle: a definition carries the id with its data, a reference carries the id
// alone. Both helpers write the id as text, the only form that counts as an id.
Json def(std::string_view id, Json data) { return Json{{"HandleId", id}, {"Data", std::move(data)}}; }
Json ref(std::string_view id) { return Json{{"HandleRefId", id}}; }

TEST(HandleIds, OnlyStrictDecimalTextCounts) {
  struct Case {
    Json id;
    std::uint64_t expected;
  };
  // Zero stands for "no usable id". One leading plus and leading zeros are accepted; a minus, a
  // second sign or trailing letters are not. The largest 64-bit value parses, and one more gives 0
  // instead of wrapping round or being capped.
  const Case cases[] = {
      {"+7", 7},
      {"007", 7},
      {"-7", 0},
      {"7a", 0},
      {"", 0},
      {"+", 0},
      {"++7", 0},
      {"18446744073709551616", 0},  // 2^64
      {"18446744073709551615", 18446744073709551615ull},
      {3, 0},  // a number, not text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(max_handle_id(Json{{"HandleId", c.id}, {"Data", nullptr}}), c.expected) << c.id.dump();
    // An unusable id must not end the search or lower the result: beside a reference to 2, the
    // answer is still 2.
    EXPECT_EQ(max_handle_id(Json::array({ref("2"), Json{{"HandleRefId", c.id}}})),
              std::max<std::uint64_t>(2, c.expected))
        << c.id.dump();
  }
  EXPECT_EQ(max_handle_id(parse(R"({"a": [1, "x", {"b": null}]})")), 0u);
  // References count as much as definitions, and the data of a definition is searched too: 12
  // comes from a reference and beats both the 4 and the 9 nested inside it.
  EXPECT_EQ(max_handle_id(parse(R"([{"x": {"HandleRefId": "12"}}, {"HandleId": "4", "Data": {"HandleId": "9"}}])")),
            12u);
}

TEST(HandleIds, NumericHandleIdIsNeitherCollectedNorRenumbered) {
  Json tree = parse(R"({"HandleId": 3, "Data": {"v": 1}})");
  HandleTable table;
  collect_handles(tree, table);
  EXPECT_TRUE(table.empty());
  HandleRenumbering renumbering;
  std::uint64_t counter = 10;
  // The counter moves only when an id is handed out, so a handle that is passed over leaves no gap
  // in the numbering.
  assign_new_handle_ids(tree, renumbering, counter);
  EXPECT_TRUE(renumbering.empty());
  EXPECT_EQ(counter, 10u);
}

TEST(HandleIds, BothMembersUseHandleIdFirst) {
  Json tree = Json::array({Json{{"HandleId", "5"}, {"HandleRefId", "9"}, {"Data", {{"v", 1}}}}});
  // The object counts as a definition of 5, so the larger 9 in its HandleRefId is ignored.
  EXPECT_EQ(max_handle_id(tree), 5u);
  // a HandleId that does not parse hides the HandleRefId
  EXPECT_EQ(max_handle_id(Json{{"HandleId", "x"}, {"HandleRefId", "9"}}), 0u);

  Json renumbered = tree;
  // Renumbering, unlike the search for the largest id, treats the two members separately and
  // rewrites both.
  renumber_handles(renumbered, {{"5", "105"}, {"9", "109"}});
  EXPECT_EQ(renumbered[0]["HandleId"], "105");
  EXPECT_EQ(renumbered[0]["HandleRefId"], "109");

  // Normalising settles the double role: the object becomes a plain definition of 5 and loses its
  // HandleRefId.
  normalize_handles(tree, {});
  EXPECT_EQ(tree, Json::array({def("5", {{"v", 1}})}));
}

TEST(Handles, TreeWithoutHandlesIsLeftAlone) {
  // Near misses on purpose: "HandleId" as a value instead of a member name, and a member name with
  // one letter too many.
  const Json original = parse(R"({"a": [1, {"b": "HandleId"}], "c": {"HandleRefIdx": "1"}})");
  Json tree = original;
  HandleTable table;
  collect_handles(tree, table);
  EXPECT_TRUE(table.empty());
  normalize_handles(tree, {});
  EXPECT_EQ(tree, original);
}

TEST(Handles, NormalizeLaysEveryIdOutOnce) {
  struct Case {
    const char* name;
    Json tree;
    HandleTable given;
    Json expected;
  };
  // The first place an id is met, in document order, gets its definition and later places become
  // references. The data comes from the given table, else from the tree's first definition, else
  // it is null. Inserted data is walked as well: in the case with 3 and 5, the reference to 3
  // turns into a definition whose data refers to 5, so 5 is defined in there and its old
  // definition further on becomes a reference.
  const Case cases[] = {
      {"two definitions: the first one's data wins",
       Json::array({def("4", {{"first", 1}}), def("4", {{"second", 2}})}),
       {},
       Json::array({def("4", {{"first", 1}}), ref("4")})},
      {"a reference before its definition becomes it",
       Json::array({ref("8"), def("8", {{"v", 8}})}),
       {},
       Json::array({def("8", {{"v", 8}}), ref("8")})},
      {"an undefined reference is defined with null",
       Json::array({ref("6"), Json{{"x", ref("6")}}}),
       {},
       Json::array({def("6", nullptr), Json{{"x", ref("6")}}})},
      {"a handle referring to itself stops at the inner reference",
       Json::array({def("1", {{"self", ref("1")}, {"deeper", Json::array({ref("1")})}}), ref("1")}),
       {},
       Json::array({def("1", {{"self", ref("1")}, {"deeper", Json::array({ref("1")})}}), ref("1")})},
      {"a given table entry replaces the tree's data",
       Json::array({def("2", {{"old", true}}), ref("2")}),
       {{"2", Json{{"new", true}}}},
       Json::array({def("2", {{"new", true}}), ref("2")})},
      {"handles first met inside data are defined there",
       Json::array({ref("3"), def("5", {{"v", 5}})}),
       {{"3", Json{{"inner", ref("5")}}}},
       Json::array({def("3", {{"inner", def("5", {{"v", 5}})}}), ref("5")})},
      {"other members of a handle object are dropped",
       Json::array({Json{{"HandleId", "7"}, {"Flags", 3}, {"Data", 1}}, Json{{"HandleRefId", "7"}, {"Data", 2}}}),
       {},
       Json::array({def("7", 1), ref("7")})},
      {"an object with more members and no Data is no handle",
       Json::array({Json{{"HandleRefId", "7"}, {"note", 1}}}),
       {},
       Json::array({Json{{"HandleRefId", "7"}, {"note", 1}}})},
  };
  for (const Case& c : cases) {
    Json tree = c.tree;
    normalize_handles(tree, c.given);
    EXPECT_EQ(tree, c.expected) << c.name << "\n" << tree.dump();
  }
}

TEST(Handles, CollectKeepsTheFirstDefinitionAndEarlierEntries) {
  HandleTable table{{"9", Json("kept")}};
  // The entry for 9 was there beforehand and outranks the tree; for 4 the outer definition is met
  // before the nested one.
  collect_handles(Json::array({def("9", "tree"), def("4", "first"), Json{{"deep", def("4", "second")}}}), table);
  EXPECT_EQ(table, (HandleTable{{"9", Json("kept")}, {"4", Json("first")}}));
}

// `levels` handles, each the data of the one before: {"HandleId": "1", "Data": {"child": {"HandleId": "2", ...}}}.
Json nested_handles(int levels) {
  Json tree = Json{{"leaf", true}};
  // Built from the inside out, so id 1 ends up outermost: two levels give handle 1 holding handle
  // 2 holding the leaf.
  for (int id = levels; id >= 1; --id) tree = def(std::to_string(id), Json{{"child", std::move(tree)}});
  return tree;
}

TEST(Handles, NestedDefinitionsAreCollectedByReferenceNotCopiedPerLevel) {
  HandleTable table;
  collect_handles_shallow(nested_handles(3), table);
  // each entry holds its own level only: a handle inside it is a reference to its own entry
  EXPECT_EQ(table, (HandleTable{{"1", Json{{"child", ref("2")}}},
                                {"2", Json{{"child", ref("3")}}},
                                {"3", Json{{"child", Json{{"leaf", true}}}}}}));
  // so a deep document's table grows with its size, not with its size times its depth
  HandleTable deep;
  collect_handles_shallow(nested_handles(1000), deep);
  ASSERT_EQ(deep.size(), 1000u);
  // The longest entry is a child reference to "1000", 32 characters when dumped, so 40 leaves a
  // little room. An entry that still contained its nested levels would soon exceed it.
  for (const auto& [id, data] : deep) EXPECT_LE(data.dump().size(), 40u) << id;
}

TEST(Handles, NormalizeLaysNestedHandlesOutAsTheyWere) {
  for (const int levels : {1, 2, 5, 1000}) {
    const Json original = nested_handles(levels);
    Json tree = original;
    HandleTable table;
    collect_handles_shallow(tree, table);
    // The table holds only references between levels, so normalising has to put each definition
    // back inside its parent to restore the original.
    normalize_handles(tree, table);
    EXPECT_EQ(tree, original) << levels;
  }
  // a reference before the nested definitions takes them, and they become references
  Json tree = Json::array({ref("1"), nested_handles(2)});
  // Handle 2 is defined inside the data of 1, so it moves to the front with it, and the whole
  // original chain shrinks to one reference.
  normalize_handles(tree, {});
  EXPECT_EQ(tree, Json::array({nested_handles(2), ref("1")}));
}

TEST(Handles, CanonicalizeSharesItsSeenSet) {
  std::set<std::string, std::less<>> seen{"1"};
  Json tree = Json::array({def("1", 1), ref("2")});
  // Id 1 is already in the seen set, so even its definition is reduced to a reference. Passing one
  // set through several calls thus keeps an id from being defined twice across separate trees.
  canonicalize_handles(tree, {{"2", Json(2)}}, seen);
  EXPECT_EQ(tree, Json::array({ref("1"), def("2", 2)}));
  EXPECT_EQ(seen, (std::set<std::string, std::less<>>{"1", "2"}));
}

TEST(Handles, CopiesTakeFreshIdsInCallingOrder) {
  // the document's largest id is 41, the template's 17
  const Json document = Json::array({def("41", {{"v", 0}})});
  const Json component = Json{{"a", def("3", {{"inner", def("17", 1)}})}, {"b", ref("3")}, {"outside", ref("41")}};
  // The larger of both maxima is 41, so the counter starts at 1041. It holds the last id used and
  // is raised before each assignment, which makes 1042 the first new one.
  std::uint64_t counter = std::max(max_handle_id(document), max_handle_id(component)) + 1000;

  std::vector<Json> copies;
  for (int copy = 0; copy < 2; ++copy) {
    Json made = component;
    // Each copy gets its own table, so the same old ids map to different new ones, while the
    // counter runs on across copies.
    HandleRenumbering renumbering;
    // Two passes are needed: the first only reads the tree and fills the table from definitions,
    // the second rewrites the ids. A reference placed ahead of its definition can therefore still
    // be mapped.
    assign_new_handle_ids(made, renumbering, counter);
    renumber_handles(made, renumbering);
    copies.push_back(made);
  }
  EXPECT_EQ(copies[0]["a"]["HandleId"], "1042");
  EXPECT_EQ(copies[0]["a"]["Data"]["inner"]["HandleId"], "1043");
  EXPECT_EQ(copies[0]["b"]["HandleRefId"], "1042");
  EXPECT_EQ(copies[0]["outside"]["HandleRefId"], "41");  // defined outside the copy
  EXPECT_EQ(copies[1]["a"]["HandleId"], "1044");
  EXPECT_EQ(copies[1]["a"]["Data"]["inner"]["HandleId"], "1045");
  EXPECT_EQ(counter, 1045u);
}

TEST(Handles, RenumberingKeepsTheFirstNewIdOfAnId) {
  const Json tree = Json::array({def("5", 1), def("5", 2), def("6", 3)});
  HandleRenumbering renumbering;
  std::uint64_t counter = 0;
  assign_new_handle_ids(tree, renumbering, counter);
  // The second definition of 5 takes no number, so 6 receives 2, not 3.
  EXPECT_EQ(renumbering, (HandleRenumbering{{"5", "1"}, {"6", "2"}}));
  Json unchanged = tree;
  // Ids missing from the table stay as they are, so an empty table changes nothing.
  renumber_handles(unchanged, {});
  EXPECT_EQ(unchanged, tree);
}

TEST(ObjectWalk, VisitsInDocumentOrderAndSeesWhatTheVisitorAdds) {
  Json tree = parse(R"({"name": "root", "list": [{"name": "a"}, [{"name": "b"}]], "last": {"name": "c"}})");
  std::vector<std::string> order;
  // The visitor runs on an object before its members are walked, which is why "a+" comes right
  // after "a". Nested arrays are walked through without a call. The name check matters: a visitor
  // that added a child to each object it met would never finish.
  visit_json_objects(tree, [&](Json& object) {
    order.push_back(object.value("name", "?"));
    if (object.value("name", "") == "a") object["added"] = Json{{"name", "a+"}};
  });
  EXPECT_EQ(order, (std::vector<std::string>{"root", "a", "a+", "b", "c"}));
  EXPECT_EQ(tree["list"][0]["added"]["name"], "a+");
}

TEST(ObjectWalk, DeepDocumentsNeedNoDeepStack) {
  Json tree = Json::object();
  Json* at = &tree;
  // Each step stores an array holding one empty object and moves the pointer to that object, so
  // every level adds two containers to the nesting.
  for (int depth = 0; depth < 100000; ++depth) at = &((*at)["n"] = Json::array({Json::object()}))[0];
  (*at)["HandleRefId"] = "77";
  EXPECT_EQ(max_handle_id(tree), 77u);
  int objects = 0;
  visit_json_objects(tree, [&](Json&) { ++objects; });
  // One object per step plus the root.
  EXPECT_EQ(objects, 100001);
}

TEST(MemberWriting, NullBecomesAnObjectAndMembersKeepTheirPlace) {
  Json component = parse(R"({"name": "x", "graph": {"Flags": "Default", "DepotPath": "old"}, "rig": null})");
  // The result is compared as text further down, so member order counts: DepotPath has to be
  // replaced where it stands, after Flags.
  ASSERT_TRUE(set_json_member(component, {"graph", "DepotPath"}, resource_path_value("a\\b.animgraph")).has_value());
  ASSERT_TRUE(set_json_member(component, {"rig", "DepotPath"}, resource_path_value("a\\b.rig")).has_value());
  // Missing members on the way are created as objects, just as a null one is replaced.
  ASSERT_TRUE(set_json_member(component, {"extra", "deep"}, 1).has_value());
  EXPECT_EQ(component.dump(),
            R"({"name":"x","graph":{"Flags":"Default","DepotPath":{"$type":"ResourcePath","$storage":"string",)"
            R"("$value":"a\\b.animgraph"}},"rig":{"DepotPath":{"$type":"ResourcePath","$storage":"string",)"
            R"("$value":"a\\b.rig"}},"extra":{"deep":1}})");

  // A string in the middle of the path is refused, since writing through it would destroy its
  // value. The error names the member that blocked the path.
  auto refused = set_json_member(component, {"name", "$value"}, "y");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "name is not an object");
}

}  // namespace
}  // namespace tvl::red4::resource_json_cases
