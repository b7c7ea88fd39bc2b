// Cloth tuning from the intensity, and the cloth dangle graph: handle numbering from the
// template's largest id, particles, constraints and collision shapes, the reasons in their
// order, Dangle nodes that only reference their simulation, a cone without a transform, and
// templates that stay as they were.
#include <gtest/gtest.h>

#include <cmath>

#include "red4/cloth/cloth_graph.h"
#include "red4/cloth/cloth_tuning.h"
#include "red4/morphtarget/json.h"
#include "red4/physics/resource_json.h"

namespace tvl::red4::cloth_graph_cases {
namespace {

// Builds a small animation graph as JSON, passes it to write_cloth_graph with a hand-made layout
// and a tuning, and compares the returned graph member by member. The fixtures feed one another:
// bone_ref and qs fill simulation, graph_template wraps that in one Dangle node, and dangle_data
// finds it again in the template or in a result. Json keeps members in insertion order, so the
// order in the fixtures and in the expected literals is part of what is compared. Each test builds
// its own graph and shares no mutable state with the others. A separate table test covers
// cloth_tuning, and the last test calls set_transform directly.
Json bone_ref(std::string_view bone) {
  return Json{{"$type", "animTransformIndex"}, {"name", {{"$type", "CName"}, {"$storage", "string"}, {"$value", bone}}}};
}

Json qs(float z) {
  return Json{{"$type", "QsTransform"},
              {"Translation", {{"$type", "Vector4"}, {"X", 0.0}, {"Y", 0.0}, {"Z", z}, {"W", 1.0}}},
              {"Rotation", {{"$type", "Quaternion"}, {"i", 0.0}, {"j", 0.0}, {"k", 0.0}, {"r", 1.0}}},
              {"Scale", {{"$type", "Vector4"}, {"X", 1.0}, {"Y", 1.0}, {"Z", 1.0}, {"W", 1.0}}}};
}

// The values are chosen so that a change shows: gravity 9.8 and mass 0.5 differ from what the
// writer sets, while projectionType, lengthMultiplier, limit and solverIterations must come
// through untouched. The link stands at index 0 and the cone at index 1 of innerConstraints; other
// tests erase or edit them by that position.
Json simulation() {
  return Json{
      {"$type", "animDangleConstraint_SimulationDyng"},
      {"particlesContainer",
       {{"$type", "animDyngParticlesContainer"},
        {"gravityWS", 9.8},
        {"particles",
         Json::array({{{"$type", "animDyngParticle"}, {"bone", bone_ref("hair")}, {"mass", 0.5}, {"projectionType", "DPT_Plane"}}})}}},
      {"dyngConstraint",
       {{"HandleId", "12"},
        {"Data",
         {{"$type", "animDyngConstraintMulti"},
          {"innerConstraints",
           Json::array({{{"HandleId", "13"}, {"Data", {{"$type", "animDyngConstraintLink"}, {"lengthMultiplier", 1.0}}}},
                        {{"HandleId", "57"},
                         {"Data", {{"$type", "animDyngConstraintCone"}, {"coneTransformLS", qs(-0.02f)}, {"limit", 2}}}}})}}}}},
      {"solverIterations", 3}};
}

// A graph with one Dangle node holding its simulation inline (handle 11), largest id 57.
Json graph_template() {
  Json node = {{"$type", "animAnimNode_Dangle"}, {"id", 3}, {"dangleConstraint", {{"HandleId", "11"}, {"Data", simulation()}}}};
  // The nesting has to match the path in dangle_data. The handles are 10, 11, 12, 13 and 57; the
  // node's "id" of 3 is a plain member and no handle.
  return Json{{"Header", {{"WolvenKitVersion", "8.x"}}},
              {"Data", {{"Version", 195}, {"RootChunk", {{"$type", "animAnimGraph"}, {"nodes", Json::array({{{"HandleId", "10"}, {"Data", node}}})}}}}}};
}

// Chains of `levels` particles each hanging from bone 1; particles named p<chain><level>.
ClothLayout chain_layout(std::vector<std::uint64_t> levels) {
  // The points stay at the origin, as these tests look only at counts, names and parents.
  ClothLayout layout;
  std::uint64_t deepest = 0;
  for (std::uint64_t count : levels) {
    layout.chains.push_back({std::vector<std::array<float, 3>>(count), 1});
    deepest = std::max(deepest, count);
  }
  // Levels run outside and chains inside, so all roots come first. Levels {3, 1} give p00, p10,
  // p01, p02: at level 1 the second chain has already ended and is skipped. The names stay
  // distinct as long as chain and level are single digits.
  for (std::uint64_t level = 0; level < deepest; ++level)
    for (std::uint64_t chain = 0; chain < levels.size(); ++chain)
      if (level < levels[chain]) {
        layout.particles.push_back({{0, 0, 0, 1}, fmt::format("p{}{}", chain, level), {0, 0, 0}});
        layout.particle_slots.push_back({chain, level});
      }
  return layout;
}

// Reaches the first node only, and the tests write through the result to edit the graph in place.
// Callers dereference it unchecked, so it suits only graphs whose first node holds its simulation
// inline.
Json* dangle_data(Json& graph) { return find_json_pointer(graph, "/Data/RootChunk/nodes/0/Data/dangleConstraint/Data"); }

// Returns the ids in array order, so one comparison checks the numbering and the order of the
// constraints together.
std::vector<std::string> ids_of(const Json& handles) {
  std::vector<std::string> ids;
  for (const Json& handle : handles) ids.push_back(handle["HandleId"].get<std::string>());
  return ids;
}

// Intensity 1 is the neutral row. Everything from 0.05 down shares one result and everything from
// 2 up another, while mass, gravity and capsule radius stay the same in every row.
TEST(ClothTuning, IntensityTable) {
  struct Case {
    float intensity;
    ClothTuning expected;
  };
  // The limits follow from the neutral row: at 2 the pull force is 20 / 2 = 10 and the cone angle
  // 45 + 15 = 60. At 0.05 the angle fits the same line, 45 - 15 * 0.95 = 30.75, but 20 / 0.05
  // would be 400, so the expected 80 is a cap; damping 8 and radius 0.02 are likewise bounds.
  const ClothTuning loosest{10.0f, 4.0f * std::sqrt(0.5f), 0.8f, 0.05f * std::pow(2.0f, 0.75f), 60.0f, 9.81f, 0.012f};
  const ClothTuning stiffest{80.0f, 8.0f, 0.8f, 0.02f, 30.75f, 9.81f, 0.012f};
  // NaN has a row of its own because it fails every ordered comparison: std::clamp would hand it
  // straight back, and it would then spread into the graph's numbers.
  const Case cases[] = {{1.0f, {20.0f, 4.0f, 0.8f, 0.05f, 45.0f, 9.81f, 0.012f}},
                        {0.0f, stiffest},
                        {0.01f, stiffest},
                        {0.05f, stiffest},
                        {-3.0f, stiffest},
                        {std::nanf(""), stiffest},
                        {2.0f, loosest},
                        {3.0f, loosest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intensity);
    const ClothTuning t = cloth_tuning(c.intensity);
    EXPECT_FLOAT_EQ(t.pull_force_factor, c.expected.pull_force_factor);
    EXPECT_FLOAT_EQ(t.damping, c.expected.damping);
    EXPECT_FLOAT_EQ(t.mass, c.expected.mass);
    EXPECT_FLOAT_EQ(t.ellipsoid_radius, c.expected.ellipsoid_radius);
    EXPECT_FLOAT_EQ(t.cone_half_angle, c.expected.cone_half_angle);
    EXPECT_FLOAT_EQ(t.gravity, c.expected.gravity);
    EXPECT_FLOAT_EQ(t.collision_capsule_radius, c.expected.collision_capsule_radius);
  }
  // Compares the whole structs exactly, where the table allows a few units of rounding per member.
  EXPECT_EQ(cloth_tuning(2.0f), cloth_tuning(3.0f));
  // Plain decimals check the table's own expressions, which would otherwise be computed with the
  // same functions on both sides.
  EXPECT_NEAR(cloth_tuning(2.0f).damping, 2.8284f, 1e-4f);
  EXPECT_NEAR(cloth_tuning(2.0f).ellipsoid_radius, 0.0841f, 1e-4f);
}

TEST(ClothGraph, RootFreeFreeNumbersFromTheLargestIdAndTheMultiTakesTheLast) {
  const Json original = graph_template();
  const ClothTuning tuning = cloth_tuning(1.0f);
  auto graph = write_cloth_graph(original, chain_layout({3}), tuning);
  ASSERT_TRUE(graph.has_value()) << graph.error().debug();
  EXPECT_EQ(original, graph_template());
  Json& data = *dangle_data(*graph);

  // particles: the pattern's members stay, the set ones are the root's or the tuning's
  const Json& particles = data["particlesContainer"]["particles"];
  ASSERT_EQ(particles.size(), 3u);
  // The root is pinned: it takes fixed values and none from the tuning. Mass goes from 0.5 to 1.0
  // in its old place, projectionType survives, and the members the pattern lacked are appended in
  // this order.
  EXPECT_EQ(particles[0], (Json{{"$type", "animDyngParticle"}, {"bone", bone_ref("p00")}, {"mass", 1.0}, {"projectionType", "DPT_Plane"},
                               {"isFree", 0}, {"damping", 1.0}, {"pullForceFactor", 0.0}, {"collisionCapsuleRadius", 0.0}}));
  EXPECT_EQ(particles[1]["isFree"], 1);
  // The comparison with 1 would also accept 1.0, since numbers compare across types, so the
  // integer type is checked separately.
  EXPECT_TRUE(particles[1]["isFree"].is_number_integer());
  EXPECT_EQ(particles[2]["bone"], bone_ref("p02"));
  // Checks the exact text, and with it the member order a reader of the file would meet.
  EXPECT_EQ(dump_compact(particles[2]["bone"]),
            R"({"$type":"animTransformIndex","name":{"$type":"CName","$storage":"string","$value":"p02"}})");
  // 0.8f widened to double is not the double 0.8, so the expected values pass through json_f32
  // instead of being written as decimals.
  EXPECT_EQ(particles[2]["mass"], json_f32(tuning.mass));
  EXPECT_EQ(particles[2]["damping"], json_f32(tuning.damping));
  EXPECT_EQ(particles[2]["pullForceFactor"], json_f32(tuning.pull_force_factor));
  EXPECT_EQ(particles[2]["collisionCapsuleRadius"], json_f32(tuning.collision_capsule_radius));
  EXPECT_EQ(data["particlesContainer"]["gravityWS"], json_f32(9.81f));

  // link, cone and ellipsoid per free particle, numbered 1058 on; the Multi 1064
  const Json& multi = data["dyngConstraint"];
  // The first new id is 57 + 1001 = 1058. Two free particles with three constraints each use 1058
  // to 1063, and the Multi that holds them is numbered after them.
  EXPECT_EQ(multi["HandleId"], "1064");
  const Json& inner = multi["Data"]["innerConstraints"];
  EXPECT_EQ(ids_of(inner), (std::vector<std::string>{"1058", "1059", "1060", "1061", "1062", "1063"}));
  for (const Json& handle : inner) EXPECT_EQ(handle.size(), 2u);  // "HandleId" and "Data" alone
  // "HandleId" must come before "Data"; sorted keys would turn them round.
  EXPECT_TRUE(dump_compact(multi).starts_with(R"({"HandleId":"1064","Data":{)")) << dump_compact(multi);
  // Constraints come in threes per free particle, so index 3 starts those of p02, the second free
  // one. The link runs from the parent p01 to p02.
  const Json& link = inner[3]["Data"];
  EXPECT_EQ(link, (Json{{"$type", "animDyngConstraintLink"}, {"lengthMultiplier", 1.0}, {"bone1", bone_ref("p01")},
                        {"bone2", bone_ref("p02")}, {"linkType", "KeepFixedDistance"}}));
  const Json& cone = inner[4]["Data"];
  EXPECT_EQ(cone["coneAttachmentBone"], bone_ref("p01"));
  EXPECT_EQ(cone["constrainedBone"], bone_ref("p02"));
  EXPECT_EQ(cone["constraintType"], "Cone");
  EXPECT_EQ(cone["halfOfMaxApertureAngle"], json_f32(45.0f));
  EXPECT_EQ(cone["coneTransformLS"], qs(-0.02f));
  EXPECT_EQ(cone["limit"], 2);
  const Json& ellipsoid = inner[5]["Data"];
  EXPECT_EQ(ellipsoid["$type"], "animDyngConstraintEllipsoid");
  EXPECT_EQ(ellipsoid["bone"], bone_ref("p02"));
  EXPECT_EQ(ellipsoid["constraintRadius"], json_f32(0.05f));
  EXPECT_EQ(ellipsoid["constraintScale1"], 1.0);
  // The ellipsoid borrows the shape of the cone's transform, with its "$type" members, but not its
  // offset: Z goes from -0.02 back to 0.
  EXPECT_EQ(ellipsoid["ellipsoidTransformLS"], qs(0.0f));
  // A root gets no constraints of its own but still serves as the parent end of its child's link.
  EXPECT_EQ(inner[0]["Data"]["bone1"], bone_ref("p00"));
  // The template has no such member, so a layout without capsules must still write an empty array.
  EXPECT_TRUE(data["collisionRoundedShapes"].is_array() && data["collisionRoundedShapes"].empty());
  // the rest of the simulation as it was
  EXPECT_EQ(data["solverIterations"], 3);

  // a second call starts again from the template's largest id
  auto again = write_cloth_graph(original, chain_layout({2}), tuning);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(ids_of((*dangle_data(*again))["dyngConstraint"]["Data"]["innerConstraints"]),
            (std::vector<std::string>{"1058", "1059", "1060"}));
}

// Every chain is a single root, so no constraint takes a number and the Multi gets the first one,
// 57 + 1001.
TEST(ClothGraph, AllRootsGiveAnEmptyMultiAt1001AboveTheLargest) {
  auto graph = write_cloth_graph(graph_template(), chain_layout({1, 1, 1}), cloth_tuning(1.0f));
  ASSERT_TRUE(graph.has_value());
  const Json& data = *dangle_data(*graph);
  EXPECT_EQ(data["dyngConstraint"]["HandleId"], "1058");
  EXPECT_TRUE(data["dyngConstraint"]["Data"]["innerConstraints"].empty());
  for (const Json& particle : data["particlesContainer"]["particles"]) EXPECT_EQ(particle["isFree"], 0);

  // no numeric ids at all: from 1001
  Json plain = graph_template();
  walk_json_values(plain, [](Json& value) {
    // The prefix turns "57" into "x57", which no longer reads as a number, so the largest id
    // counts as 0.
    if (value.is_object() && value.contains("HandleId")) value["HandleId"] = "x" + value["HandleId"].get<std::string>();
    return true;
  });
  auto numbered = write_cloth_graph(plain, chain_layout({2}), cloth_tuning(1.0f));
  ASSERT_TRUE(numbered.has_value()) << numbered.error().debug();
  // The one free particle takes 1001 to 1003, which leaves 1004 for the Multi.
  EXPECT_EQ((*dangle_data(*numbered))["dyngConstraint"]["HandleId"], "1004");
}

TEST(ClothGraph, CollisionShapesFromTheCapsules) {
  ClothLayout layout = chain_layout({2});
  // The members are bone, translation, half extents and radius in that order. The three extents
  // differ, so a swapped axis would show in the first shape.
  layout.collision_capsules = {{"LeftUpLeg", {0.0f, 0.2f, 0.0f}, {0.01f, 0.16f, 0.02f}, 0.07f},
                               {"RightLeg", {0.0f, -0.2f, 0.0f}, {0.0f, 0.15f, 0.0f}, 0.03f}};
  auto graph = write_cloth_graph(graph_template(), layout, cloth_tuning(1.0f));
  ASSERT_TRUE(graph.has_value());
  const Json& shapes = (*dangle_data(*graph))["collisionRoundedShapes"];
  ASSERT_EQ(shapes.size(), 2u);
  // The shape's transform also follows the cone's pattern, "$type" members included, with only the
  // capsule's translation put in.
  Json transform = qs(0.0f);
  transform["Translation"]["Y"] = json_f32(0.2f);
  EXPECT_EQ(shapes[0], (Json{{"$type", "animCollisionRoundedShape"}, {"bone", bone_ref("LeftUpLeg")}, {"drawAxis", 1},
                             {"roundedCornerRadius", json_f32(0.07f)}, {"transformLS", transform},
                             {"xBoxExtent", json_f32(0.01f)}, {"yBoxExtent", json_f32(0.16f)}, {"zBoxExtent", json_f32(0.02f)}}));
  EXPECT_EQ(shapes[1]["bone"], bone_ref("RightLeg"));
}

TEST(ClothGraph, ReasonsInTheirOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the edits below cannot capture; sim and inner are static for
    // that reason, as a lambda may use static locals without capturing them.
    void (*edit)(Json& graph);
    const char* reason;
  };
  static const auto sim = [](Json& graph) -> Json& { return *dangle_data(graph); };
  static const auto inner = [](Json& graph) -> Json& { return sim(graph)["dyngConstraint"]["Data"]["innerConstraints"]; };
  // Each edit breaks the fresh template in one way. With the constraint list empty both link and
  // cone are missing, and the expected reason shows that the link is looked for first.
  const Case cases[] = {
      {"no simulation", [](Json& g) { sim(g)["$type"] = "animDangleConstraint_SimulationSpring"; }, "no Dyng simulation"},
      {"no particle", [](Json& g) { sim(g)["particlesContainer"]["particles"] = Json::array(); }, "no particle"},
      {"no link or cone", [](Json& g) { inner(g) = Json::array(); }, "no link constraint"},
      {"no link", [](Json& g) { inner(g).erase(0); }, "no link constraint"},
      {"no cone", [](Json& g) { inner(g).erase(1); }, "no cone constraint"},
      {"only a reference to the simulation",
       [](Json& g) {
         Json& root = g["Data"]["RootChunk"];
         // Copies the simulation out before the next line overwrites it with a reference; the
         // other way round the definition of handle 11 would be lost.
         root["simulations"] = Json::array({root["nodes"][0]["Data"]["dangleConstraint"]});
         root["nodes"][0]["Data"]["dangleConstraint"] = Json{{"HandleRefId", "11"}};
         // the simulation defined before the node that references it
         Json nodes = root["nodes"];
         // Assigning to an existing key would keep its old place, so "nodes" is erased and added
         // again to land after "simulations".
         root.erase("nodes");
         root["nodes"] = nodes;
       },
       "no Dangle node with an inline simulation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json graph = graph_template();
    c.edit(graph);
    // Taken after the edit, so the comparison below shows that a refused call leaves its input
    // alone too.
    const Json before = graph;
    auto written = write_cloth_graph(graph, chain_layout({3}), cloth_tuning(1.0f));
    EXPECT_EQ(graph, before);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), Red4Error::format(fmt::format("cloth graph: {}", c.reason)));
  }
}

TEST(ClothGraph, AMemberOnTheWayThatIsNoObjectIsNamed) {
  Json graph = graph_template();
  (*dangle_data(graph))["collisionRoundedShapes"] = 1;  // replaced: fine
  (*dangle_data(graph))["particlesContainer"]["$type"] = "animDyngParticlesContainer";
  auto fine = write_cloth_graph(graph, chain_layout({2}), cloth_tuning(1.0f));
  ASSERT_TRUE(fine.has_value());

  // a second inline Dangle node whose container is text
  Json broken = graph_template();
  Json second = broken["Data"]["RootChunk"]["nodes"][0];
  // The copied node gets new ids because a handle may be defined only once in a graph.
  second["HandleId"] = "70";
  // This simulation has no dyngConstraint either, yet the expected reason names the container.
  second["Data"]["dangleConstraint"] = Json{{"HandleId", "71"}, {"Data", {{"$type", "animDangleConstraint_SimulationDyng"}, {"particlesContainer", "none"}}}};
  broken["Data"]["RootChunk"]["nodes"].push_back(second);
  auto refused = write_cloth_graph(broken, chain_layout({2}), cloth_tuning(1.0f));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Red4Error::format("cloth graph: particlesContainer is not an object"));

  // The particle array is not empty here, so the reason differs from "no particle": an entry
  // exists but cannot serve as a pattern.
  Json particle_text = graph_template();
  (*dangle_data(particle_text))["particlesContainer"]["particles"][0] = "particle";
  auto no_particle = write_cloth_graph(particle_text, chain_layout({2}), cloth_tuning(1.0f));
  ASSERT_FALSE(no_particle.has_value());
  EXPECT_EQ(no_particle.error(), Red4Error::format("cloth graph: the particle pattern is not an object"));
}

TEST(ClothGraph, AConeWithoutTransformGivesBareTransforms) {
  Json graph = graph_template();
  (*dangle_data(graph))["dyngConstraint"]["Data"]["innerConstraints"][1]["Data"].erase("coneTransformLS");
  ClothLayout layout = chain_layout({2});
  layout.collision_capsules = {{"LeftUpLeg", {0.0f, 0.1f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.05f}};
  auto written = write_cloth_graph(graph, layout, cloth_tuning(1.0f));
  ASSERT_TRUE(written.has_value());
  // Without a pattern the members have only their numbers and no "$type". W is 1 in the
  // translation, and the rotation is the identity.
  const Json bare = {{"Translation", {{"X", 0.0}, {"Y", 0.0}, {"Z", 0.0}, {"W", 1.0}}},
                     {"Rotation", {{"i", 0.0}, {"j", 0.0}, {"k", 0.0}, {"r", 1.0}}},
                     {"Scale", {{"X", 1.0}, {"Y", 1.0}, {"Z", 1.0}, {"W", 1.0}}}};
  const Json& data = *dangle_data(*written);
  // Index 2 is the ellipsoid, after the link and the cone of the single free particle.
  EXPECT_EQ(data["dyngConstraint"]["Data"]["innerConstraints"][2]["Data"]["ellipsoidTransformLS"], bare);
  Json moved = bare;
  moved["Translation"]["Y"] = json_f32(0.1f);
  EXPECT_EQ(data["collisionRoundedShapes"][0]["transformLS"], moved);
  // The missing transform is not made up for the cone itself; only the ellipsoid and the collision
  // shape need one.
  EXPECT_FALSE(data["dyngConstraint"]["Data"]["innerConstraints"][1]["Data"].contains("coneTransformLS"));
}

TEST(ClothGraph, TwoInlineNodesShareOneDefinitionOfTheNewHandles) {
  Json graph = graph_template();
  Json second = graph["Data"]["RootChunk"]["nodes"][0];
  second["HandleId"] = "70";
  second["Data"]["dangleConstraint"]["HandleId"] = "71";
  // The copied simulation still defines 12, 13 and 57, so these are renumbered as well to keep
  // every definition unique.
  renumber_handles(second["Data"]["dangleConstraint"]["Data"], {{"12", "72"}, {"13", "73"}, {"57", "74"}});
  graph["Data"]["RootChunk"]["nodes"].push_back(second);
  // a reference-only third node is left alone
  graph["Data"]["RootChunk"]["nodes"].push_back(
      Json{{"HandleId", "80"}, {"Data", {{"$type", "animAnimNode_Dangle"}, {"dangleConstraint", {{"HandleRefId", "11"}}}}}});
  auto written = write_cloth_graph(graph, chain_layout({2}), cloth_tuning(1.0f));
  ASSERT_TRUE(written.has_value());
  const Json& nodes = (*written)["Data"]["RootChunk"]["nodes"];
  // largest 80: link 1081, cone 1082, ellipsoid 1083, Multi 1084
  EXPECT_EQ(nodes[0]["Data"]["dangleConstraint"]["Data"]["dyngConstraint"]["HandleId"], "1084");
  // The first inline node holds the full definition and the second only refers to it; writing it
  // twice would define 1084 twice. The particles carry no handles and are written out in both
  // nodes.
  EXPECT_EQ(nodes[1]["Data"]["dangleConstraint"]["Data"]["dyngConstraint"], (Json{{"HandleRefId", "1084"}}));
  EXPECT_EQ(nodes[1]["Data"]["dangleConstraint"]["Data"]["particlesContainer"]["particles"].size(), 2u);
  EXPECT_EQ(nodes[2]["Data"]["dangleConstraint"], (Json{{"HandleRefId", "11"}}));
}

TEST(ClothGraph, SetTransformKeepsThePatternsMembersAndAppendsMissingOnes) {
  // Rotation lists r before i and lacks j and k, and Translation and Scale are missing, so both
  // keeping and appending are exercised at two depths.
  Json pattern = {{"$type", "QsTransform"}, {"Rotation", {{"$type", "Quaternion"}, {"r", 0.0}, {"i", 0.0}}}, {"Extra", 3}};
  auto transform = set_transform(pattern, {1.0f, 2.0f, 3.0f}, {0.5f, 0.5f, 0.5f, 0.5f});
  ASSERT_TRUE(transform.has_value());
  // Existing members keep their places, with Extra still ahead of the appended Translation and
  // Scale. Appended objects get no "$type", as there is no pattern to take it from.
  EXPECT_EQ(*transform, (Json{{"$type", "QsTransform"},
                              {"Rotation", {{"$type", "Quaternion"}, {"r", 0.5}, {"i", 0.5}, {"j", 0.5}, {"k", 0.5}}},
                              {"Extra", 3},
                              {"Translation", {{"X", 1.0}, {"Y", 2.0}, {"Z", 3.0}, {"W", 1.0}}},
                              {"Scale", {{"X", 1.0}, {"Y", 1.0}, {"Z", 1.0}, {"W", 1.0}}}}));
  // A member of the wrong type is refused by name and not replaced, unlike one that is missing.
  EXPECT_EQ(set_transform(Json{{"Translation", 4}}, {}, {0, 0, 0, 1}).error(), "Translation is not an object");
  EXPECT_EQ(set_transform(Json("x"), {}, {0, 0, 0, 1}).error(), "the transform pattern is not an object");
}

}  // namespace
}  // namespace tvl::red4::cloth_graph_cases
