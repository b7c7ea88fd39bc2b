// Region measuring: which vertices count for a region (dominant influence, weight floor, joints
// inside the skin, the region's joint names), their rms distance from their joints, and the
// size ratios with their fallbacks.
#include <gtest/gtest.h>

#include <cmath>

#include "red4/physics/region_measure.h"

namespace tvl::red4::region_measure_cases {
namespace {

// A mesh whose first skin has the joints named, each at the given game-axis position (stored in
// glTF axes on the node), and one primitive per influence list (none: unskinned).
GlbMesh skinned_mesh(const std::vector<std::pair<std::string, glm::vec3>>& joints,
                     const std::vector<std::optional<InfluenceLists>>& primitives, bool with_skin = true) {
  GlbMesh mesh;
  Json nodes = Json::array();
  Json joint_indices = Json::array();
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const glm::vec3 gltf = gltf_from_game(joints[i].second);
    nodes.push_back(Json{{"name", joints[i].first}, {"translation", Json{gltf.x, gltf.y, gltf.z}}});
    // Nodes are appended in step with the joints, so skin slot i points at node i and the joint
    // number in an influence indexes the joints argument directly.
    joint_indices.push_back(i);
  }
  mesh.json["nodes"] = nodes;
  // Leaving the skin out keeps the nodes and the weights, but nothing then links an influence's
  // joint number to a node, so no vertex can be matched to a region.
  if (with_skin) mesh.json["skins"] = Json::array({Json{{"joints", joint_indices}}});
  for (const auto& influences : primitives) {
    GlbPrimitive primitive;
    // A primitive without influences still takes its place in the list, so the position lists
    // handed to the measuring functions need an entry for it too.
    primitive.influences = influences;
    mesh.primitives.push_back(std::move(primitive));
  }
  return mesh;
}

// Influences below name these by index: 0 is the spine, outside the breast region, while 1 and 2
// are the left and right joints inside it.
const std::vector<std::pair<std::string, glm::vec3>> kJoints = {
    {"spine", {0.0f, 0.0f, 1.0f}},
    {"l_chest_front_JNT", {0.1f, -0.1f, 1.3f}},
    {"r_chest_front_JNT", {-0.1f, -0.1f, 1.3f}},
};

TEST(RegionRmsDistance, CountsVerticesByDominantInfluence) {
  struct Case {
    const char* what;
    std::vector<Influence> influences;
    std::uint64_t count;
    float rms;
  };
  // Each influence is {joint, weight}. On a tie the later one wins, so {1, 0.5}, {0, 0.5} goes to
  // the spine and counts nothing. The weight floor of 0.5 is inclusive. The vertex lies 0.1 from
  // joint 1; from joint 2 it is 0.2 away in x and 0.1 in y, so the squared distance is 0.04 + 0.01
  // = 0.05.
  const Case cases[] = {
      {"two halves: the second joint wins", {{1, 0.5f}, {0, 0.5f}}, 0, 0.0f},
      {"two halves: the region joint second", {{0, 0.5f}, {1, 0.5f}}, 1, 0.1f},
      {"largest weight 0.49 is not counted", {{1, 0.49f}, {0, 0.3f}, {2, 0.21f}}, 0, 0.0f},
      {"weight exactly 0.5 counts", {{2, 0.5f}, {0, 0.25f}, {0, 0.25f}}, 1, std::sqrt(0.05f)},
      {"joint beyond the skin", {{7, 1.0f}}, 0, 0.0f},
      {"joint outside the region", {{0, 1.0f}}, 0, 0.0f},
      {"no influences", {}, 0, 0.0f},
  };
  for (const Case& c : cases) {
    InfluenceLists lists;
    lists.push_vertex(c.influences);
    const GlbMesh mesh = skinned_mesh(kJoints, {lists});
    // Positions are indexed by primitive, then by vertex, in the same order as the mesh's
    // primitives and their influence lists.
    const std::vector<std::vector<glm::vec3>> positions = {{{0.1f, -0.2f, 1.3f}}};
    const RegionDistance measured = region_rms_distance(mesh, positions, breast_joint_predicate);
    EXPECT_EQ(measured.count, c.count) << c.what;
    EXPECT_NEAR(measured.rms, c.rms, 1e-6) << c.what;
  }
}

TEST(RegionRmsDistance, RmsOverEveryCountedVertexOfSkinnedPrimitives) {
  // Of these three vertices the first two belong to region joints and the third to the spine. The
  // lists serve both skinned primitives, which gives 2 + 2 = 4 counted vertices.
  InfluenceLists lists{{{1, 1.0f}}, {{2, 0.9f}, {0, 0.1f}}, {{0, 1.0f}}};
  // an unskinned primitive between them is skipped; positions beyond the influences are ignored
  const GlbMesh mesh = skinned_mesh(kJoints, {lists, std::nullopt, lists});
  // The first row puts its vertices 0.3 and 0.4 from their joints. The third row puts them exactly
  // on the joints: they add no distance but still raise the divisor to 4, giving sqrt(0.25 / 4) =
  // 0.25. The 5s and 9s mark positions that must not count, since even one would swamp the result.
  const std::vector<std::vector<glm::vec3>> positions = {
      {{0.1f, -0.1f, 1.6f}, {-0.1f, 0.3f, 1.3f}, {5.0f, 5.0f, 5.0f}},
      {{9.0f, 9.0f, 9.0f}},
      {{0.1f, -0.1f, 1.3f}, {-0.1f, -0.1f, 1.3f}, {5.0f, 5.0f, 5.0f}, {9.0f, 9.0f, 9.0f}},
  };
  const RegionDistance measured = region_rms_distance(mesh, positions, breast_joint_predicate);
  EXPECT_EQ(measured.count, 4u);
  // squared distances 0.09, 0.16, 0, 0
  EXPECT_NEAR(measured.rms, std::sqrt((0.09 + 0.16) / 4.0), 1e-6);
}

TEST(RegionRmsDistance, MeshWithoutSkinCountsNothing) {
  InfluenceLists lists{{{1, 1.0f}}};
  const GlbMesh mesh = skinned_mesh(kJoints, {lists}, false);
  const std::vector<std::vector<glm::vec3>> positions = {{{0.0f, 0.0f, 0.0f}}};
  // Without a skin the result equals a default RegionDistance, although the vertex has full weight
  // on a region joint.
  EXPECT_EQ(region_rms_distance(mesh, positions, breast_joint_predicate), RegionDistance{});
}

TEST(RegionSizeRatio, ShapedOverGameWithFallbacks) {
  // Only the first vertex belongs to the region; the second follows the spine, so moving it would
  // not change any ratio here.
  InfluenceLists lists{{{1, 1.0f}}, {{0, 1.0f}}};
  const GlbMesh mesh = skinned_mesh(kJoints, {lists});
  const glm::vec3 chest{0.1f, -0.1f, 1.3f};
  // The counted vertex is 0.10 from its joint in the game body and 0.12 in the shaped one, so the
  // ratio is 0.12 / 0.10 = 1.2.
  const std::vector<std::vector<glm::vec3>> game = {{chest + glm::vec3(0.0f, -0.10f, 0.0f), chest}};
  const std::vector<std::vector<glm::vec3>> shaped = {{chest + glm::vec3(0.0f, -0.12f, 0.0f), chest}};
  // Here the region does have a counted vertex, but it sits on its joint. The rms is zero with a
  // count of one, which would otherwise mean dividing by zero.
  const std::vector<std::vector<glm::vec3>> flat = {{chest, chest}};
  EXPECT_NEAR(body_region_size_ratio(mesh, game, shaped, breast_joint_predicate), 1.2f, 1e-5);
  EXPECT_EQ(body_region_size_ratio(mesh, flat, shaped, breast_joint_predicate), 1.0f);  // game rms 0
  // This form takes a mesh for each side, so the two sides may differ in vertices and skin, and it
  // returns an optional.
  EXPECT_NEAR(*mesh_region_size_ratio(mesh, game, mesh, shaped, breast_joint_predicate), 1.2f, 1e-5);
  EXPECT_EQ(mesh_region_size_ratio(mesh, flat, mesh, shaped, breast_joint_predicate), 1.0f);

  // no region vertex on the measured side
  InfluenceLists elsewhere{{{0, 1.0f}}, {{0, 1.0f}}};
  const GlbMesh unmatched = skinned_mesh(kJoints, {elsewhere});
  // The two functions part ways when no vertex counts: the body form falls back to the neutral
  // 1.0, while the mesh form returns nullopt, so its caller can tell "nothing measured" from "same
  // size".
  EXPECT_EQ(body_region_size_ratio(unmatched, game, shaped, breast_joint_predicate), 1.0f);
  EXPECT_EQ(mesh_region_size_ratio(mesh, game, unmatched, shaped, breast_joint_predicate), std::nullopt);
  const GlbMesh no_skin = skinned_mesh(kJoints, {lists}, false);
  EXPECT_EQ(mesh_region_size_ratio(mesh, game, no_skin, shaped, breast_joint_predicate), std::nullopt);
}

}  // namespace
}  // namespace tvl::red4::region_measure_cases
