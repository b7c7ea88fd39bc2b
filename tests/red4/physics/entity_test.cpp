// Player entity patching: the "breasts" and "glutes" components pointed at the built graphs and
// rigs where they exist, copies of the template added where not, with fresh handle ids, their
// compiled-data entries and one definition per handle afterwards.
#include <gtest/gtest.h>

#include "red4/physics/entity.h"
#include "red4/physics/resource_json.h"
#include "testkit/lib/resource_format.h"
#include "tests/red4/physics/handle_layout.h"

namespace tvl::red4::entity_cases {
namespace {

using physics_test::handle_layout_problem;

// Exercises the patching of a player entity on small documents. A request names a graph and a rig;
// patch_player_entity redirects the components of that name in the component list and the compiled
// chunks, or adds copies of the template to both when neither list has one. Added copies draw
// handle ids from a running counter, and a final normalising step leaves one definition per id
// with references after it. handle_layout_problem checks that last rule on the patched documents.
constexpr std::string_view kBreastsGraph = "base\\tavrel\\physics\\pwa_breasts.animgraph";
constexpr std::string_view kBreastsRig = "base\\tavrel\\physics\\pwa_breasts.rig";
constexpr std::string_view kGlutesGraph = "base\\tavrel\\physics\\pwa_glutes.animgraph";
constexpr std::string_view kGlutesRig = "base\\tavrel\\physics\\pwa_glutes.rig";

const ComponentRequest kBreasts{std::string(kBreastsGraph), std::string(kBreastsRig)};
const ComponentRequest kGlutes{std::string(kGlutesGraph), std::string(kGlutesRig)};
// Without a graph the region is skipped altogether, so the rig path given here must not turn up in
// any document.
const ComponentRequest kNone{std::nullopt, "unused.rig"};

// A component named `name` carrying two handles (ids `first` and `first` + 1).
Json component(std::string_view name, int first = 12) {
  // Component and chunk lists often get the same default handle ids in these tests, which gives
  // the normalising step duplicates to resolve.
  return Json{
      {"$type", "entAnimatedComponent"},
      {"name", testkit::cname(name)},
      {"id", "1234"},
      {"parentTransform", {{"HandleId", std::to_string(first)}, {"Data", {{"$type", "entHardTransformBinding"}}}}},
      {"graph", testkit::resource_reference("old.animgraph")},
      {"rig", testkit::resource_reference("old.rig")},
      {"animations",
       {{"gameplay",
         Json::array({{{"HandleId", std::to_string(first + 1)}, {"Data", {{"$type", "animAnimSetup"}}}}})}}}};
}

// The template's handles are 3 and 4, lower than those of the entities, so a copy that kept its
// ids would be easy to spot.
const Json kTemplate = component("breasts", 3);

Json entity(const Json& components, const Json& chunks, const Json& cruids = Json::object()) {
  // Passing nullptr for the dictionary gives an entity with no CruidDict member, unlike the
  // default, which gives an empty one.
  return testkit::entity_document(components, chunks, cruids);
}

Json& root_of(Json& document) { return document["Data"]["RootChunk"]; }

std::string depot_path_of(const Json& component, std::string_view member) {
  // The component is const, so the member and its DepotPath must exist: indexing a const Json
  // object does not create a missing key.
  return component[std::string(member)]["DepotPath"]["$value"].get<std::string>();
}

TEST(EntityComponents, FindTakesTheFirstCompiledChunkOfTheName) {
  // A name that is a number is passed over, and "Breasts" does not match because case counts. Of
  // the two real matches the one with handle 20 comes first and wins.
  Json chunks =
      Json::array({Json{{"name", 3}}, component("Breasts"), component("breasts", 20), component("breasts", 30)});
  const Json document = entity(Json::array(), chunks);
  EXPECT_EQ(find_entity_component(document, "breasts"), component("breasts", 20));
  EXPECT_EQ(find_entity_component(document, "glutes"), std::nullopt);
  EXPECT_EQ(find_entity_component(entity(Json::array(), Json::object()), "breasts"), std::nullopt);
  EXPECT_EQ(find_entity_component(Json::object(), "breasts"), std::nullopt);
  // only the compiled chunks count
  EXPECT_EQ(find_entity_component(entity(Json::array({component("breasts")}), Json::array()), "breasts"), std::nullopt);
}

TEST(EntityPatching, WithoutGraphsNothingButTheHandleLayoutChanges) {
  // This document has no root chunk, which is an error once a region is requested. With nothing
  // requested only the handles are put in order: the first place in the document takes the
  // definition and the later one becomes the reference.
  Json no_root =
      Json{{"Data", {{"x", Json::array({Json{{"HandleRefId", "4"}}, Json{{"HandleId", "4"}, {"Data", 1}}})}}}};
  ASSERT_TRUE(patch_player_entity(no_root, kTemplate, kNone, kNone).has_value());
  EXPECT_EQ(no_root,
            (Json{{"Data", {{"x", Json::array({Json{{"HandleId", "4"}, {"Data", 1}}, Json{{"HandleRefId", "4"}}})}}}}));
}

TEST(EntityPatching, ExistingComponentsArePatchedInBothLists) {
  struct Case {
    const char* name;
    Json components, chunks;
    std::vector<std::pair<const char*, std::size_t>> patched;  // list and index
  };
  // A match in either list is enough to prevent an addition. In the second case the chunks have no
  // "breasts", yet they do not grow. The third shows that every match is patched, not just the
  // first.
  const Case cases[] = {
      {"chunks and components",
       Json::array({component("breasts")}),
       Json::array({component("breasts")}),
       {{"components", 0}, {"chunks", 0}}},
      {"components only",
       Json::array({component("glutes", 40), component("breasts")}),
       Json::array({component("other", 50)}),
       {{"components", 1}}},
      {"two of one name",
       Json::array(),
       Json::array({component("breasts"), component("x", 60), component("breasts")}),
       {{"chunks", 0}, {"chunks", 2}}},
  };
  for (const Case& c : cases) {
    Json document = entity(c.components, c.chunks);
    ASSERT_TRUE(patch_player_entity(document, kTemplate, kBreasts, kNone).has_value()) << c.name;
    Json& root = root_of(document);
    EXPECT_EQ(root["components"].size(), c.components.size()) << c.name;
    EXPECT_EQ(root["compiledData"]["Data"]["Chunks"].size(), c.chunks.size()) << c.name;
    EXPECT_TRUE(root["compiledData"]["Data"]["CruidDict"].empty()) << c.name;
    for (const auto& [list, index] : c.patched) {
      // The list name is a plain character pointer, so it is wrapped in a string_view to compare
      // the text and not the address.
      const Json& patched = std::string_view(list) == "chunks" ? root["compiledData"]["Data"]["Chunks"][index]
                                                               : root["components"][index];
      EXPECT_EQ(depot_path_of(patched, "graph"), kBreastsGraph) << c.name;
      EXPECT_EQ(depot_path_of(patched, "rig"), kBreastsRig) << c.name;
      EXPECT_EQ(patched["graph"]["Flags"], "Default") << c.name;  // other members stay
      EXPECT_EQ(patched["id"], "1234") << c.name;
    }
    // In the first case both lists define handles 12 and 13 before patching, so this passes only
    // if the duplicates became references.
    EXPECT_EQ(handle_layout_problem(document), "") << c.name;
  }
}

TEST(EntityPatching, MatchedComponentWithoutGraphGetsOneLast) {
  Json bare = component("breasts");
  bare.erase("graph");
  Json document = entity(Json::array({bare}), Json::array());
  ASSERT_TRUE(patch_player_entity(document, kTemplate, kBreasts, kNone).has_value());
  const Json& patched = root_of(document)["components"][0];
  EXPECT_EQ(std::prev(patched.end()).key(), "graph");
  // The new graph member holds nothing but the path. Flags appear only where a graph already had
  // them.
  EXPECT_EQ(patched["graph"], (Json{{"DepotPath", resource_path_value(kBreastsGraph)}}));
}

TEST(EntityPatching, MissingComponentsAreAddedFromTheTemplate) {
  // "Breasts" is not "breasts"; the entity's largest id is 12 + 1 = 13, the template's 4
  Json document = entity(Json::array({component("Breasts")}), Json::array({component("Breasts")}));
  // The first new id fits a counter that starts 1000 above the larger of the two maxima, 13 + 1000
  // = 1013, and is raised before use. The margin keeps the copies clear of the ids already in the
  // entity.
  ASSERT_TRUE(patch_player_entity(document, kTemplate, kBreasts, kGlutes).has_value());
  Json& root = root_of(document);
  const Json& components = root["components"];
  const Json& chunks = root["compiledData"]["Data"]["Chunks"];
  ASSERT_EQ(components.size(), 3u);
  ASSERT_EQ(chunks.size(), 3u);
  // Both copies come from a template named "breasts", so the glutes copy must have its name
  // replaced as well as its paths.
  EXPECT_EQ(components[1]["name"]["$value"], "breasts");
  EXPECT_EQ(components[2]["name"]["$value"], "glutes");
  EXPECT_EQ(depot_path_of(components[2], "graph"), kGlutesGraph);
  EXPECT_EQ(depot_path_of(components[2], "rig"), kGlutesRig);
  EXPECT_EQ(components[2]["id"], "15369380059609271087");
  EXPECT_EQ(components[2]["graph"]["Flags"], "Default");
  // ids: breasts 1014 and 1015, glutes 1016 and 1017; the components list comes first in the
  // document, so it holds the definitions and the chunks refer to them
  EXPECT_EQ(components[1]["parentTransform"]["HandleId"], "1014");
  EXPECT_EQ(components[1]["animations"]["gameplay"][0]["HandleId"], "1015");
  EXPECT_EQ(components[2]["parentTransform"]["HandleId"], "1016");
  EXPECT_EQ(components[2]["animations"]["gameplay"][0]["HandleId"], "1017");
  EXPECT_EQ(chunks[1]["parentTransform"], (Json{{"HandleRefId", "1014"}}));
  EXPECT_EQ(chunks[2]["animations"]["gameplay"][0], (Json{{"HandleRefId", "1017"}}));
  // The keys are the positions of the added chunks. The existing chunk is at 0, so the copies get
  // "1" and "2", each mapped to its component's id.
  EXPECT_EQ(root["compiledData"]["Data"]["CruidDict"], (Json{{"1", components[1]["id"]}, {"2", components[2]["id"]}}));
  EXPECT_EQ(handle_layout_problem(document), "");
}

TEST(EntityPatching, AddedIdsFollowNameAndGraphPath) {
  // The literal fixes the id scheme itself. Any change to how name and path are combined would
  // give the same component another id from one build to the next.
  EXPECT_EQ(added_component_id("glutes", kGlutesGraph), "15369380059609271087");
  EXPECT_EQ(added_component_id("glutes", kGlutesGraph), added_component_id("glutes", kGlutesGraph));
  EXPECT_NE(added_component_id("breasts", kGlutesGraph), added_component_id("glutes", kGlutesGraph));
  EXPECT_NE(added_component_id("glutes", "base\\tavrel\\physics\\pma_glutes.animgraph"),
            added_component_id("glutes", kGlutesGraph));
  // The path goes in as written, so a difference in case alone gives another id, even though only
  // the first folder differs here.
  EXPECT_NE(added_component_id("glutes", "BASE\\tavrel\\physics\\pwa_glutes.animgraph"),
            added_component_id("glutes", kGlutesGraph));
  // The ids checked here lie in the upper range, from 2^62 on.
  for (std::string_view name : {"a", "breasts", "glutes"})
    EXPECT_GE(std::stoull(added_component_id(name, "x")), 0x4000000000000000ull) << name;
}

TEST(EntityPatching, DictionaryEntriesReplaceInPlaceAndMissingDictionaryIsSkipped) {
  // A missing dictionary is not created, but the component and the chunk are still added.
  Json without = entity(Json::array(), Json::array({component("x", 50)}), nullptr);
  ASSERT_TRUE(patch_player_entity(without, kTemplate, kNone, kGlutes).has_value());
  EXPECT_EQ(root_of(without)["components"].size(), 1u);
  EXPECT_EQ(root_of(without)["compiledData"]["Data"]["Chunks"].size(), 2u);
  EXPECT_FALSE(root_of(without)["compiledData"]["Data"].contains("CruidDict"));

  // The new chunk lands at index 1, whose key already exists. Its stale value is replaced where it
  // stands, ahead of "0", so the order of the dictionary is kept.
  Json with = entity(Json::array(), Json::array({component("x", 50)}), Json{{"1", "stale"}, {"0", "50"}});
  ASSERT_TRUE(patch_player_entity(with, kTemplate, kNone, kGlutes).has_value());
  EXPECT_EQ(dump_compact(root_of(with)["compiledData"]["Data"]["CruidDict"]),
            R"({"1":"15369380059609271087","0":"50"})");
}

TEST(EntityPatching, CopiesNormalisedToOneDefinitionAndOneReference) {
  // two copies of the same template added by hand share their new ids until normalised
  Json document = entity(Json::array(), Json::array());
  std::uint64_t counter = 1000;
  // Called directly, this puts the same copy in both lists without tidying up. The counter is
  // raised before use, so 1000 leads to 1001 and 1002, each defined twice until normalize_handles
  // runs.
  ASSERT_TRUE(add_entity_component(document, kTemplate, "glutes", kGlutesGraph, kGlutesRig, counter).has_value());
  EXPECT_EQ(handle_layout_problem(document), "defined twice: 1001");
  normalize_handles(document, {});
  EXPECT_EQ(handle_layout_problem(document), "");
  EXPECT_EQ(root_of(document)["components"][0]["parentTransform"]["HandleId"], "1001");
  // The component list precedes the compiled data in the document, which is why the chunk is the
  // one turned into a reference.
  EXPECT_EQ(root_of(document)["compiledData"]["Data"]["Chunks"][0]["parentTransform"], (Json{{"HandleRefId", "1001"}}));
}

TEST(EntityPatching, Failures) {
  Json graph_text = component("breasts");
  graph_text["graph"] = "old.animgraph";
  Json no_list = entity(Json::array(), Json::array());
  // The chunks are still present, so patching gets as far as adding the chunk before it finds no
  // component list.
  root_of(no_list).erase("components");
  struct Case {
    const char* name;
    Json document;
    std::string text;
  };
  const Case cases[] = {
      {"no root chunk", Json{{"Data", Json::object()}}, "entity: no root chunk"},
      {"no compiled chunks", testkit::resource_document("entEntityTemplate", {{"components", Json::array()}}),
       "entity: no compiled chunks"},
      {"no component list", no_list, "entity: no component list"},
      {"graph member is text", entity(Json::array({graph_text}), Json::array()), "entity: graph is not an object"},
  };
  for (const Case& c : cases) {
    // Patching edits its argument even when it fails, and the table is const, so each case works
    // on a copy.
    Json document = c.document;
    auto patched = patch_player_entity(document, kTemplate, kBreasts, kNone);
    ASSERT_FALSE(patched.has_value()) << c.name;
    EXPECT_EQ(patched.error(), Red4Error::format(c.text)) << c.name << ": " << patched.error().debug();
  }
  // the failure after the chunk was appended leaves the list member behind as null
  Json document = no_list;
  ASSERT_FALSE(patch_player_entity(document, kTemplate, kBreasts, kNone).has_value());
  EXPECT_TRUE(root_of(document)["components"].is_null());
  EXPECT_EQ(root_of(document)["compiledData"]["Data"]["Chunks"].size(), 1u);
}

}  // namespace
}  // namespace tvl::red4::entity_cases
