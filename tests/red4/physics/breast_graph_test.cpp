// The breast dangle graph rewrite: the chain checks and their errors, the cut between the
// shrinker and the Dangle node, the rebuilt simulation, the walk orders and the handle layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "red4/physics/breast_graph.h"
#include "red4/physics/dangle_scale.h"
#include "testkit/lib/resource_format.h"
#include "tests/red4/physics/handle_layout.h"

namespace tvl::red4::breast_graph_cases {
namespace {

using physics_test::handle_layout_problem;

using testkit::anim_link;
using testkit::GraphNode;
using testkit::handle_ref;

Json bone(std::string_view name) { return Json{{"$type", "animTransformIndex"}, {"name", testkit::cname(name)}}; }

// Mass, damping, pull force and isFree all differ from what the rewrite sets (1.0, 16.0, 16.0 and
// 1), so a value left from the template would show. The radius is not set by the rewrite and tells
// which template particle was copied.
Json template_particle(std::string_view bone_name, double radius) {
  return Json{{"$type", "animDyngParticle"},
              {"bone", bone(bone_name)},
              {"mass", 2},
              {"damping", 3.5},
              {"pullForceFactor", 0.6},
              {"isFree", 0},
              {"collisionCapsuleRadius", radius}};
}

Json ellipsoid(std::string_view id, std::string_view bone_name, std::string_view marker) {
  return Json{{"HandleId", id},
              {"Data",
               {{"$type", "animDyngConstraintEllipsoid"},
                {"bone", bone(bone_name)},
                {"constraintRadius", 0.035},
                {"marker", marker},
                {"ellipsoidTransformLS",
                 {{"$type", "QsTransform"}, {"Translation", {{"X", 0.1}, {"Y", 0.2}, {"Z", 0.3}, {"W", 1.0}}}}}}}};
}

// A constraint of another type. It stands first in the simulation's list, so the template limit
// has to be found by type and not by position.
Json cone(std::string_view id) {
  return Json{{"HandleId", id}, {"Data", {{"$type", "animDyngConstraintCone"}, {"bone", bone("Spine3")}}}};
}

// The game's breast simulation in small: two particles, a cone and two ellipsoid limits, a
// rounded shape; handles 21 to 25.
Json simulation() {
  // The highest handle id here is 25, and new limits are numbered from it. The two particles
  // differ in radius and the two ellipsoid limits in marker, so a copy of the second in place of
  // the first would be noticed.
  return Json{{"$type", "animDangleConstraint_SimulationDyng"},
              {"particlesContainer",
               {{"$type", "animDyngParticlesContainer"},
                {"gravityWS", 9.8},
                {"particles", Json::array({template_particle("l_chest_front_A", 0.05),
                                           template_particle("r_chest_front_A", 0.07)})}}},
              {"dyngConstraint",
               {{"HandleId", "21"},
                {"Data",
                 {{"$type", "animDyngConstraintMulti"},
                  {"innerConstraints", Json::array({cone("22"), ellipsoid("23", "l_chest_front_A", "first"),
                                                    ellipsoid("24", "r_chest_front_A", "second")})}}}}},
              {"collisionRoundedShapes",
               Json::array({{{"HandleId", "25"}, {"Data", {{"$type", "animCollisionRoundedShape"}}}}})},
              {"solverIterations", 4}};
}

// A graph in the making: nodes by id; the root lists every other node in its "nodes".
struct Graph {
  std::string root = "1";
  std::vector<GraphNode> nodes;

  // Gives a reference into nodes for editing in place. The id must be present, as the search
  // result is dereferenced directly, and a later push_back may move the vector's storage, so add
  // nodes before holding on to the reference.
  GraphNode& node(std::string_view id) {
    return *std::find_if(nodes.begin(), nodes.end(), [&](const GraphNode& n) { return n.id == id; });
  }
  Json document() const {
    std::vector<GraphNode> all = nodes;
    std::vector<std::string> to_init{root};
    Json listed = Json::array();
    for (const GraphNode& n : nodes) {
      listed.push_back(handle_ref(n.id));
      to_init.push_back(n.id);
    }
    all.insert(all.begin(), GraphNode{root, "animAnimNode_Root", {{"nodes", listed}}});
    return testkit::anim_graph_document(root, all, to_init, {{"version", 2}});
  }
};

Json pose(std::string_view id) { return anim_link("animPoseLink", id); }

// root 1 -> output 2 -> PoseMsToLs 3 -> shrinker 4 -> other 5 -> Dangle 6 -> extender 7.
Graph worked_chain() {
  // Links point from a node to its input, so the chain runs from the output back towards the
  // source. Node 5 sits between shrinker and Dangle and is what the rewrite cuts out. The
  // extenderNodeId of 9 is past the end of this short chain, so it has to be replaced, and the
  // note on node 7 shows whether the extender was left alone.
  Graph graph;
  graph.nodes = {{"2", "animAnimNode_Output", {{"node", pose("3")}}},
                 {"3", "animAnimNode_PoseMsToLs", {{"inputLink", pose("4")}}},
                 {"4", "animAnimNode_StackTransformsShrinker", {{"inputLink", pose("5")}, {"extenderNodeId", 9}}},
                 {"5", "animAnimNode_LookAt", {{"inputLink", pose("6")}}},
                 {"6",
                  "animAnimNode_Dangle",
                  {{"inputLink", pose("7")}, {"dangleConstraint", {{"HandleId", "20"}, {"Data", simulation()}}}}},
                 {"7", "animAnimNode_StackTransformsExtender", {{"note", "kept"}}}};
  return graph;
}

const std::vector<std::string_view> kGlutes(GLUTE_JOINTS.begin(), GLUTE_JOINTS.end());

std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const Json& entry : list) ids.push_back(handle_id_of(entry).value_or("?"));
  return ids;
}

// The data of every handle of a document.
HandleTable handles_of(const Json& document) {
  // Finds definitions nested inside other handles' data too, so a handle can be looked up by id
  // alone, and an id missing from the table is no longer defined in the document.
  HandleTable table;
  collect_handles(document, table);
  return table;
}

// Each BreastGraphRewrite test calls this wrapper, so the rule that the template graph stays
// unmodified is checked on success and on the error paths they take.
Red4Result<Json> rewrite(const Json& template_graph, std::span<const std::string_view> bones = kGlutes) {
  const Json before = template_graph;
  auto result = rewrite_breast_graph(template_graph, bones);
  EXPECT_EQ(template_graph, before);
  return result;
}

TEST(BreastGraphRewrite, WorkedChainCutsTheExtraNode) {
  const Json template_graph = worked_chain().document();
  auto graph = rewrite(template_graph);
  ASSERT_TRUE(graph.has_value()) << graph.error().debug();
  EXPECT_EQ(handle_layout_problem(*graph), "");
  const Json& root_chunk = (*graph)["Data"]["RootChunk"];
  const HandleTable nodes = handles_of(*graph);
  EXPECT_EQ(ids_of(nodes.at("1")["nodes"]), (std::vector<std::string>{"2", "3", "4", "6", "7"}));
  EXPECT_EQ(ids_of(root_chunk["nodesToInit"]), (std::vector<std::string>{"1", "2", "3", "4", "6", "7"}));
  EXPECT_EQ(handle_id_of(root_chunk["rootNode"]), "1");
  EXPECT_FALSE(nodes.contains("5"));
  EXPECT_EQ(nodes.at("4")["inputLink"]["$type"], "animPoseLink");
  EXPECT_EQ(handle_id_of(nodes.at("4")["inputLink"]["node"]), "6");
  // This is the extender's position in the walk 1, 2, 3, 4, 6, 7, counted from 0, and not its
  // handle id 7. It depends on the cut, as node 5 would have made it 6. Comparing the dump also
  // checks that it is written as an integer.
  EXPECT_EQ(nodes.at("4")["extenderNodeId"].dump(), "5");
  EXPECT_EQ(nodes.at("7"), (Json{{"$type", "animAnimNode_StackTransformsExtender"}, {"note", "kept"}}));
  EXPECT_EQ(root_chunk["version"], 2);
  // the old constraints and shapes are gone; the new limits take 25 + 1001 and 25 + 1002
  for (const char* gone : {"22", "23", "24", "25"}) EXPECT_FALSE(nodes.contains(gone)) << gone;
  // The multi constraint keeps its own handle 21 and only its inner list is replaced. The counter
  // starts at the highest id plus 1000 and goes up before each use, so the first limit gets 1026.
  const Json& limits = nodes.at("21")["innerConstraints"];
  EXPECT_EQ(ids_of(limits), (std::vector<std::string>{"1026", "1027"}));
  EXPECT_EQ(nodes.at("20")["collisionRoundedShapes"], Json::array());
}

TEST(BreastGraphRewrite, SimulationHoldsOneParticleAndLimitPerBone) {
  auto graph = rewrite(worked_chain().document());
  ASSERT_TRUE(graph.has_value()) << graph.error().debug();
  const HandleTable handles = handles_of(*graph);
  const Json& particles = handles.at("20")["particlesContainer"]["particles"];
  ASSERT_EQ(particles.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& p = particles[i];
    EXPECT_EQ(p["bone"]["name"]["$value"], GLUTE_JOINTS[i]);
    EXPECT_EQ(p["collisionCapsuleRadius"], 0.05);  // copied from the first particle
    // The dumped text is compared because 1 and 1.0 are equal as JSON numbers; the text tells
    // whether a float or an integer was stored. isFree has to stay an integer.
    EXPECT_EQ(p["pullForceFactor"].dump(), "16.0");
    EXPECT_EQ(p["damping"].dump(), "16.0");
    EXPECT_EQ(p["mass"].dump(), "1.0");
    EXPECT_EQ(p["isFree"].dump(), "1");
    EXPECT_TRUE(p["isFree"].is_number_integer());
  }
  const Json& limits = handles.at("21")["innerConstraints"];
  ASSERT_EQ(limits.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& data = limits[i]["Data"];
    EXPECT_EQ(data["bone"]["name"]["$value"], GLUTE_JOINTS[i]);
    EXPECT_EQ(data["marker"], "first");  // copied from the first ellipsoid limit
    // These digits are 0.02 rounded to a 32-bit float and then widened to a double.
    EXPECT_EQ(data["constraintRadius"].dump(), "0.019999999552965164");
    EXPECT_EQ(data["constraintScale1"].dump(), "1.0");
    EXPECT_EQ(data["constraintScale2"].dump(), "1.0");
    EXPECT_EQ(dump_compact(data["ellipsoidTransformLS"]["Translation"]), R"({"X":0.0,"Y":0.0,"Z":0.0,"W":1.0})");
    // Overwritten members keep their place and the two new scales go to the end, so the key order
    // of the template survives.
    std::vector<std::string> keys;
    for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"$type", "bone", "constraintRadius", "marker", "ellipsoidTransformLS",
                                              "constraintScale1", "constraintScale2"}));
  }
}

TEST(BreastGraphRewrite, OneOrSeveralTemplateParticlesGiveOnePerBone) {
  // With one template particle, it has to serve three bones; with three, the second and third
  // (radius 0.02 and 0.03) are ignored. The number of particles follows the bone list alone.
  for (std::size_t count : {1u, 3u}) {
    Graph graph = worked_chain();
    Json& particles = graph.node("6").members["dangleConstraint"]["Data"]["particlesContainer"]["particles"];
    particles = Json::array();
    for (std::size_t i = 0; i < count; ++i)
      particles.push_back(template_particle("x", 0.01 * static_cast<double>(i + 1)));
    const std::vector<std::string_view> three = {"a", "b", "c"};
    auto result = rewrite(graph.document(), three);
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    const HandleTable handles = handles_of(*result);
    const Json& made = handles.at("20")["particlesContainer"]["particles"];
    ASSERT_EQ(made.size(), 3u) << count;
    for (const Json& p : made) EXPECT_EQ(p["collisionCapsuleRadius"], 0.01);
    EXPECT_EQ(made[2]["bone"]["name"]["$value"], "c");
  }
}

TEST(BreastGraphRewrite, NonPoseLinksComeLaterInThePoseFirstOrder) {
  // the Dangle node's float input comes before its pose input
  Graph graph = worked_chain();
  graph.nodes.push_back({"9", "animAnimNode_FloatConstant", {{"value", 1.0}}});
  Json& dangle = graph.node("6").members;
  // Json keeps members in insertion order, so to put weightLink first the object is built anew and
  // the old members are copied in behind it.
  Json reordered{{"weightLink", anim_link("animFloatLink", "9")}};
  for (auto it = dangle.begin(); it != dangle.end(); ++it) reordered[it.key()] = it.value();
  dangle = reordered;

  const HandleTable template_nodes = handles_of(graph.document());
  // From node 6 the natural walk takes the links as they stand, 9 and then 7. The pose-first walk
  // takes the pose link to 7 before the float link to 9.
  EXPECT_EQ(reachable_nodes(template_nodes, "1", "2", WalkOrder::Natural),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "9", "7"}));
  EXPECT_EQ(reachable_nodes(template_nodes, "1", "2", WalkOrder::PoseFirst),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "9"}));

  auto result = rewrite(graph.document());
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  const HandleTable nodes = handles_of(*result);
  // The extender's position is counted in the natural walk of the cut graph, 1, 2, 3, 4, 6, 9, 7,
  // which puts node 7 at 6. The lists below have 7 before 9, so its place in nodesToInit is 5: one
  // order cannot stand in for the other.
  EXPECT_EQ(nodes.at("4")["extenderNodeId"], 6);
  EXPECT_EQ(ids_of(nodes.at("1")["nodes"]), (std::vector<std::string>{"2", "3", "4", "6", "7", "9"}));
  EXPECT_EQ(ids_of((*result)["Data"]["RootChunk"]["nodesToInit"]),
            (std::vector<std::string>{"1", "2", "3", "4", "6", "7", "9"}));
}

TEST(BreastGraphRewrite, OnlyTheFirstDangleNodeIsRebuilt) {
  // a second Dangle node below the extender stays as the template has it
  Graph graph = worked_chain();
  graph.node("7").members["inputLink"] = pose("8");
  graph.nodes.push_back({"8",
                         "animAnimNode_Dangle",
                         {{"inputLink", pose("10")},
                          {"dangleConstraint", {{"HandleId", "30"}, {"Data", simulation()["particlesContainer"]}}}}});
  graph.nodes.push_back({"10", "animAnimNode_ReferencePoseTerminator", Json::object()});
  const Json template_graph = graph.document();
  auto result = rewrite(template_graph);
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  const HandleTable before = handles_of(template_graph), after = handles_of(*result);
  EXPECT_EQ(after.at("8"), before.at("8"));
  EXPECT_EQ(after.at("30"), before.at("30"));
  // Nodes 8 and 10 hang below the extender and are still reached through it, so both stay listed.
  // They come after node 7 in the walk and do not shift its position of 5.
  EXPECT_EQ(ids_of(after.at("1")["nodes"]), (std::vector<std::string>{"2", "3", "4", "6", "7", "8", "10"}));
  EXPECT_EQ(after.at("4")["extenderNodeId"], 5);
}

TEST(BreastGraphRewrite, NonDecimalIdsCountAsZero) {
  // No handle id in this graph is a decimal number, so the highest id counts as 0 and the new
  // limits get 0 + 1001 and 0 + 1002.
  Graph graph;
  graph.root = "root";
  Json sim = simulation();
  sim["dyngConstraint"]["HandleId"] = "multi";
  Json& inner = sim["dyngConstraint"]["Data"]["innerConstraints"];
  // Replaces the list with ids 22 to 24, and the shapes list with 25 is emptied below, since a
  // decimal id left in the document would raise the start of the count.
  inner = Json::array({ellipsoid("ell", "x", "only")});
  sim["collisionRoundedShapes"] = Json::array();
  // Here the shrinker already takes its input from the Dangle node. There is no node to cut, and
  // the rewrite still succeeds.
  graph.nodes = {{"out", "animAnimNode_Output", {{"node", pose("ls")}}},
                 {"ls", "animAnimNode_PoseMsToLs", {{"inputLink", pose("shr")}}},
                 {"shr", "animAnimNode_StackTransformsShrinker", {{"inputLink", pose("dng")}}},
                 {"dng",
                  "animAnimNode_Dangle",
                  {{"inputLink", pose("ext")}, {"dangleConstraint", {{"HandleId", "sim"}, {"Data", sim}}}}},
                 {"ext", "animAnimNode_StackTransformsExtender", Json::object()}};
  auto result = rewrite(graph.document());
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(ids_of(handles_of(*result).at("multi")["innerConstraints"]), (std::vector<std::string>{"1001", "1002"}));
  EXPECT_EQ(handles_of(*result).at("shr")["extenderNodeId"], 5);
}

TEST(BreastGraphRewrite, GraphErrors) {
  struct Case {
    const char* name;
    std::function<void(Graph&)> change;
    std::string text;
  };
  // Each change breaks one thing in a fresh worked chain. A Dangle input whose id is not defined
  // gives the same text as one of the wrong type, and a type that lacks the last letter of Dangle
  // counts as no Dangle node.
  const Case cases[] = {
      {"output feeds the shrinker directly", [](Graph& g) { g.node("2").members["node"] = pose("4"); },
       "unexpected nodes under the output"},
      {"PoseMsToLs has no input", [](Graph& g) { g.node("3").members.erase("inputLink"); }, "no shrinker"},
      {"output has no input", [](Graph& g) { g.node("2").members.erase("node"); }, "output has no input"},
      {"output link without a node",
       [](Graph& g) {
         g.node("2").members["node"] = Json{{"$type", "animPoseLink"}};
       },
       "output has no input"},
      {"second node is no PoseMsToLs", [](Graph& g) { g.node("3").type = "animAnimNode_Blend"; },
       "unexpected nodes under the output"},
      {"no Dangle node", [](Graph& g) { g.node("6").type = "animAnimNode_Dangl"; }, "no Dangle node"},
      {"Dangle has no input", [](Graph& g) { g.node("6").members.erase("inputLink"); }, "Dangle has no input"},
      {"Dangle input is no extender", [](Graph& g) { g.node("7").type = "animAnimNode_StackTransformsShrinker"; },
       "the Dangle's input is not a stack extender"},
      {"Dangle input not in the table", [](Graph& g) { g.node("6").members["inputLink"] = pose("77"); },
       "the Dangle's input is not a stack extender"},
      {"extender reached only through the old chain",
       [](Graph& g) {
         // found by the link check, but no link the walk follows: a definition without data
         g.node("6").members["inputLink"] = Json{{"$type", "animPoseInput"}, {"node", {{"HandleId", "7"}}}};
       },
       "extender not reached"},
  };
  for (const Case& c : cases) {
    Graph graph = worked_chain();
    c.change(graph);
    auto result = rewrite(graph.document());
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), Red4Error::format("breast graph: " + c.text)) << c.name << ": " << result.error().debug();
  }
}

TEST(BreastGraphRewrite, DocumentErrors) {
  Json no_root_node = worked_chain().document();
  no_root_node["Data"]["RootChunk"].erase("rootNode");
  Json text_root_node = worked_chain().document();
  text_root_node["Data"]["RootChunk"]["rootNode"] = "1";
  Json undefined_root = worked_chain().document();
  undefined_root["Data"]["RootChunk"]["rootNode"] = handle_ref("99");
  Json no_handles = Json{{"Data", {{"RootChunk", {{"rootNode", handle_ref("1")}}}}}};
  Json empty_nodes = worked_chain().document();
  empty_nodes["Data"]["RootChunk"]["rootNode"]["Data"]["nodes"] = Json::array();
  Json bad_first = worked_chain().document();
  // The id is a number and not text, so the first entry has no readable id and the list is
  // reported as if it were empty.
  bad_first["Data"]["RootChunk"]["rootNode"]["Data"]["nodes"][0] = Json{{"HandleId", 2}};
  const std::pair<Json, std::string> cases[] = {
      {Json{{"Data", Json::object()}}, "no root chunk"},
      {no_root_node, "no root node"},
      {text_root_node, "no root node"},
      {undefined_root, "root node undefined"},
      {no_handles, "root node undefined"},
      {empty_nodes, "root has no nodes"},
      {bad_first, "root has no nodes"},
  };
  for (const auto& [document, text] : cases) {
    auto result = rewrite(document);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), Red4Error::format("breast graph: " + text)) << result.error().debug();
  }
}

TEST(BreastGraphRewrite, SimulationErrorsKeepTheirOwnPrefix) {
  struct Case {
    std::function<void(Json& simulation_handle)> change;
    std::string text;
  };
  // The first case puts a reference in place of the definition: the simulation must be defined
  // inside the Dangle node. Empty and missing particle lists give the same text. A list with only
  // a cone fails like an empty one, since the new limits are copied from an ellipsoid.
  const Case cases[] = {
      {[](Json& h) { h = handle_ref("20"); }, "no inline simulation"},
      {[](Json& h) { h["Data"]["particlesContainer"]["particles"] = Json::array(); }, "no particles"},
      {[](Json& h) { h["Data"]["particlesContainer"].erase("particles"); }, "no particles"},
      {[](Json& h) { h["Data"]["dyngConstraint"]["Data"].erase("innerConstraints"); }, "no inline constraints"},
      {[](Json& h) { h["Data"]["dyngConstraint"]["Data"]["innerConstraints"] = Json::array(); }, "no ellipsoid limit"},
      {[](Json& h) { h["Data"]["dyngConstraint"]["Data"]["innerConstraints"] = Json::array({cone("22")}); },
       "no ellipsoid limit"},
      {[](Json& h) { h["Data"]["particlesContainer"]["particles"][0]["bone"] = "l_chest"; }, "bone is not an object"},
      {[](Json& h) { h["Data"]["particlesContainer"]["particles"][0] = 3; }, "particle is not an object"},
  };
  for (const Case& c : cases) {
    Graph graph = worked_chain();
    c.change(graph.node("6").members["dangleConstraint"]);
    auto result = rewrite(graph.document());
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), Red4Error::format("Dangle node: " + c.text)) << result.error().debug();
  }
}

TEST(BreastGraphParts, NodeLinksAndLookups) {
  const HandleTable nodes = {{"1", Json{{"$type", "animAnimNode_A"}}},
                             {"2", Json{{"$type", "animAnimNode_B"}, {"input", pose("1")}}},
                             {"3", Json{{"$type", "notANode"}}},
                             {"4", Json("text")}};
  const Json value = Json::parse(R"([
    {"$type": "animPoseLink", "node": {"HandleRefId": "1"}, "extra": {"$type": "animFloatLink", "node": {"HandleRefId": "2"}}},
    {"$type": "animFloatLink", "node": {"HandleId": "7", "Data": {}}},
    {"$type": "animVectorLink"},
    {"HandleRefId": "2", "Data": {"$type": "animAnimNode_Ignored"}},
    {"HandleId": "8", "Data": {"$type": "animAnimNode_Inline", "inner": {"$type": "animPoseLink", "node": {"HandleRefId": "1"}}}},
    {"HandleRefId": "3"},
    {"wrapped": {"HandleId": "9", "Data": {"$type": "plain", "deep": {"$type": "animPoseLink", "node": {"HandleRefId": "4"}}}}},
    "text", 3, null])");
  // The search stops at a link or node it finds: the link under extra is not reported, nor the one
  // inside inline node 8. Handle 9 holds plain data, so the search goes on inside it and finds 4.
  // A typed link gives its target whatever the table holds for it, as with 4, while a bare handle
  // counts only if it leads to an animation node, so 2 is in the result and 3 is not. The flag is
  // true for pose links.
  EXPECT_EQ(node_links(value, nodes),
            (std::vector<NodeLink>{{"1", true}, {"7", false}, {"2", false}, {"8", false}, {"4", true}}));
  EXPECT_EQ(node_links(Json{{"$type", "animPoseLink"}, {"node", {{"HandleRefId", 5}}}}, nodes),
            std::vector<NodeLink>{});

  EXPECT_EQ(linked_node_id(nodes, "2", "input"), "1");
  EXPECT_EQ(linked_node_id(nodes, "2", "missing"), std::nullopt);
  EXPECT_EQ(linked_node_id(nodes, "4", "input"), std::nullopt);
  EXPECT_EQ(linked_node_id(nodes, "5", "input"), std::nullopt);
  EXPECT_EQ(node_type(nodes, "2"), "animAnimNode_B");
  EXPECT_EQ(node_type(nodes, "4"), "");
  EXPECT_EQ(node_type(nodes, "6"), "");
  EXPECT_EQ(handle_reference("12").dump(), R"({"HandleRefId":"12"})");
}

TEST(BreastGraphParts, ReachableNodesSkipTheNodesMemberAndVisitEachOnce) {
  // Node x appears only under nodes members, once as a bare handle and once as a pose link, and
  // neither may bring it into the result. Node b links back to s and r, so the walk would not end
  // if visited nodes were not skipped.
  const HandleTable nodes = {
      {"r", Json{{"$type", "animAnimNode_Root"}, {"nodes", Json::array({handle_ref("x")})}}},
      {"s", Json{{"$type", "animAnimNode_S"},
                 {"nodes", Json::array({pose("x")})},
                 {"a", anim_link("animFloatLink", "b")},
                 {"p", pose("c")}}},
      {"b", Json{{"$type", "animAnimNode_B"}, {"back", pose("s")}, {"to", pose("c")}, {"root", pose("r")}}},
      {"c", Json{{"$type", "animAnimNode_C"}, {"missing", pose("m")}}}};
  // From s the natural walk enters b first and reaches c and m through it. The pose-first walk
  // takes c, goes on down to m and only then returns for b, so it goes depth first. Node m is
  // listed although the table has no entry for it.
  EXPECT_EQ(reachable_nodes(nodes, "r", "s", WalkOrder::Natural), (std::vector<std::string>{"r", "s", "b", "c", "m"}));
  EXPECT_EQ(reachable_nodes(nodes, "r", "s", WalkOrder::PoseFirst),
            (std::vector<std::string>{"r", "s", "c", "m", "b"}));
}

TEST(BreastGraphParts, StripHandleDefinitions) {
  Json tree = Json::parse(
      R"({"a": {"HandleId": "1", "Data": {"HandleId": "2", "Data": 0}}, "b": [{"HandleId": "3"}, {"HandleId": 4, "Data": 1}],
                              "c": {"HandleRefId": "1"}})");
  // Handle 1 becomes a reference, and the definition of 2 inside it goes with its data, so data
  // still needed must be collected first. Entries 3 and 4 stay: one has no Data and the other has
  // a number as its id.
  strip_handle_definitions(tree);
  EXPECT_EQ(
      tree,
      Json::parse(
          R"({"a": {"HandleRefId": "1"}, "b": [{"HandleId": "3"}, {"HandleId": 4, "Data": 1}], "c": {"HandleRefId": "1"}})"));
}

TEST(BreastGraphParts, EllipsoidIdsCountUp) {
  // The counter is passed by reference and raised before use: 41 gives 42, then 43. The template's
  // own id 3 is not carried over.
  std::uint64_t counter = 41;
  auto first = ellipsoid_for_bone(ellipsoid("3", "x", "m"), "a", counter);
  auto second = ellipsoid_for_bone(ellipsoid("3", "x", "m"), "b", counter);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["HandleId"], "42");
  EXPECT_EQ((*second)["HandleId"], "43");
  // A null template becomes an object with only the members the function sets, whereas a number as
  // particle is refused with an error in the simulation cases above.
  auto particle = particle_for_bone(Json(nullptr), "z");
  ASSERT_TRUE(particle.has_value());
  EXPECT_EQ(dump_compact(*particle),
            R"({"bone":{"name":{"$value":"z"}},"pullForceFactor":16.0,"damping":16.0,"mass":1.0,"isFree":1})");
}

}  // namespace
}  // namespace tvl::red4::breast_graph_cases
