// Humanoid geometry on a coarse grid: a body closed but for the neck and the arm holes,
// levels of detail sampled from the first, arms that start on the holes vertex for vertex,
// outward faces, skin weights that sum to one and reach the soft-tissue joints.
#include <algorithm>
#include <map>
#include <set>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "testkit/lib/humanoid_mesh.h"

namespace tvl::testkit {
namespace {

// Coarse grid that keeps the tests quick. The number of levels stays at its default, and the sizes
// are powers of two so that they still halve evenly: the neck ring has 32, 16 and 8 points at
// levels 0, 1 and 2.
HumanoidDetail coarse() {
  HumanoidDetail detail;
  detail.columns = 32;
  detail.torso_rows = 32;
  detail.leg_rows = 32;
  detail.foot_rows = 8;
  detail.arm_rows = 16;
  return detail;
}

using Point = std::array<float, 3>;
// Points are compared exactly, with no tolerance, so two vertices count as one place only if their
// coordinates are equal. Adding 0.0f turns a negative zero into a positive one.
Point point(glm::vec3 p) { return {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f}; }

// Positions on edges that only one triangle uses, over the given parts together.
std::set<Point> open_points(std::span<const MeshPart> parts) {
  // Edges are keyed by the positions of their ends, not by vertex index, so vertices repeated
  // along a texture seam or in two different parts still join up.
  std::map<std::pair<Point, Point>, int> edges;
  for (const MeshPart& part : parts)
    for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3)
      for (int e = 0; e < 3; ++e) {
        // (e + 1) % 3 closes the triangle: the edges run between corners 0-1, 1-2 and 2-0.
        Point a = point(part.positions[part.indices[i + e]]), b = point(part.positions[part.indices[i + (e + 1) % 3]]);
        // Neighbouring triangles with the same facing run along their shared edge in opposite
        // directions. Sorting the ends gives both the same key.
        if (b < a) std::swap(a, b);
        ++edges[{a, b}];
      }
  std::set<Point> points;
  for (const auto& [edge, count] : edges) {
    EXPECT_LE(count, 2) << "an edge shared by more than two triangles";
    // A count of 2 is an inner edge, a count of 1 a border. A point on a border loop ends two such
    // edges, and the set keeps it once, so the size of the result is the number of border points.
    if (count == 1) points.insert({edge.first, edge.second});
  }
  return points;
}

// Joins the torso, legs and feet of a level and sorts the points left open by height: those at
// neck height must make up one full ring, the others must belong to the arm holes.
TEST(HumanoidMesh, EachLevelIsClosedButForTheNeckAndTheArmHoles) {
  for (const HumanoidShape& shape : {feminine_humanoid(), masculine_humanoid()}) {
    const HumanoidDetail detail = coarse();
    const HumanoidBody body = humanoid_body(shape, detail);
    const BodyLayout layout = body_layout(detail.lods);
    ASSERT_EQ(body.parts.size(), 8u);
    const HumanoidSurface surface(shape);
    for (std::uint32_t lod = 0; lod < detail.lods; ++lod) {
      std::vector<MeshPart> level = {body.parts[layout.torso[lod]], body.parts[layout.legs[lod]]};
      // The feet may have fewer levels than the torso and the legs, so their list is checked
      // before it is indexed.
      if (lod < layout.feet.size()) level.push_back(body.parts[layout.feet[lod]]);
      std::size_t neck = 0, holes = 0;
      for (const Point& p : open_points(level)) {
        if (std::abs(p[2] - surface.neck_z()) < 1e-5f) {
          ++neck;
        } else {
          // Any other open point must be well off the middle plane and high on the body. A gap
          // along a seam between torso, legs and feet would show up here as a point too low or too
          // near the middle.
          EXPECT_GT(std::abs(p[0]), 0.1f) << "lod " << lod << " at " << p[0] << ", " << p[1] << ", " << p[2];
          EXPECT_GT(p[2], 1.2f * shape.height) << "lod " << lod;
          ++holes;
        }
      }
      EXPECT_EQ(neck, detail.columns >> lod) << "lod " << lod;
      // Both arm holes are counted together.
      EXPECT_GT(holes, 8u) << "lod " << lod;
    }
  }
}

TEST(HumanoidMesh, CoarserLevelsAreSampledFromTheFirst) {
  const HumanoidDetail detail = coarse();
  const HumanoidBody body = humanoid_body(feminine_humanoid(), detail);
  const BodyLayout layout = body_layout(detail.lods);
  // Each list holds part indices by level, finest first, so element 0 is the level the others are
  // compared with.
  for (const auto* kind : {&layout.torso, &layout.legs, &layout.feet}) {
    std::set<Point> first;
    for (glm::vec3 p : body.parts[(*kind)[0]].positions) first.insert(point(p));
    for (std::size_t lod = 1; lod < kind->size(); ++lod) {
      const MeshPart& part = body.parts[(*kind)[lod]];
      EXPECT_LT(part.positions.size(), body.parts[(*kind)[lod - 1]].positions.size());
      std::size_t shared = 0;
      // The bool adds 1 for each vertex that lies exactly on a vertex of the first level.
      for (glm::vec3 p : part.positions) shared += first.contains(point(p));
      // all but the caps' poles
      EXPECT_GE(shared + 2, part.positions.size()) << part.name;
    }
  }
  EXPECT_EQ(body.parts[0].name, "submesh_00_LOD_1");
  EXPECT_EQ(body.parts[7].name, "submesh_07_LOD_3");
}

// Since open_points matches positions exactly, an arm that started even slightly off its hole
// would leave both borders open.
TEST(HumanoidMesh, ArmsStartOnTheHolesOfTheirLevel) {
  const HumanoidShape shape = feminine_humanoid();
  const HumanoidDetail detail = coarse();
  const HumanoidBody body = humanoid_body(shape, detail);
  const BodyLayout layout = body_layout(detail.lods);
  // The last argument picks the side: 0 gives both arms in one part per level, 1 the left and -1
  // the right.
  const std::vector<MeshPart> both = humanoid_arms(shape, detail, 0);
  const std::vector<MeshPart> left = humanoid_arms(shape, detail, 1), right = humanoid_arms(shape, detail, -1);
  ASSERT_EQ(both.size(), 2u);
  const float neck = HumanoidSurface(shape).neck_z();
  for (std::size_t lod = 0; lod < both.size(); ++lod) {
    // The feet are indexed by arm level here, so they need a level for each of the two arm levels.
    std::vector<MeshPart> level = {body.parts[layout.torso[lod]], body.parts[layout.legs[lod]], body.parts[layout.feet[lod]]};
    const std::set<Point> body_border = open_points(level);
    std::size_t holes = 0;
    // Open points away from neck height are the rims of the arm holes.
    for (const Point& p : body_border) holes += std::abs(p[2] - neck) > 1e-5f;
    // every hole point is where an arm starts, and the body and arms together are closed
    std::set<Point> arm_points;
    for (glm::vec3 p : both[lod].positions) arm_points.insert(point(p));
    std::size_t covered = 0;
    for (const Point& p : body_border) covered += arm_points.contains(p);
    EXPECT_EQ(covered, holes) << "lod " << lod;
    // With the arms added only the neck ring may stay open, so the arms must also be closed at
    // their far ends.
    level.push_back(both[lod]);
    for (const Point& p : open_points(level)) EXPECT_NEAR(p[2], neck, 1e-5f);
    // the pieces are the two halves of the whole arms
    EXPECT_EQ(left[lod].positions.size() + right[lod].positions.size(), both[lod].positions.size());
    // The left arm's vertices come first in the whole part, in the same order, and the right arm's
    // count makes up the rest.
    EXPECT_TRUE(std::equal(left[lod].positions.begin(), left[lod].positions.end(), both[lod].positions.begin()));
    EXPECT_EQ(left[lod].name, both[lod].name);
    for (glm::vec3 p : left[lod].positions) EXPECT_LT(p.x, 0.0f);  // the left side is at -x
  }
}

TEST(HumanoidMesh, TrianglesFaceOutward) {
  const HumanoidDetail detail = coarse();
  const HumanoidBody body = humanoid_body(feminine_humanoid(), detail);
  for (const MeshPart& part : body.parts) {
    ASSERT_EQ(part.normals.size(), part.positions.size());
    std::size_t agree = 0, triangles = 0;
    for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3, ++triangles) {
      const glm::vec3 a = part.positions[part.indices[i]], b = part.positions[part.indices[i + 1]],
                      c = part.positions[part.indices[i + 2]];
      // The cross product points to the side from which the corners run counter-clockwise. It is
      // compared with the stored normal of the first corner only, and a triangle without area
      // gives 0 and counts as not agreeing.
      const glm::vec3 face = glm::cross(b - a, c - a);
      agree += glm::dot(face, part.normals[part.indices[i]]) > 0.0f;
    }
    // The division drops the remainder: of 30 triangles more than 28 have to agree.
    EXPECT_GT(agree, triangles * 95 / 100) << part.name;
  }
  // the torso's normals point away from its axis
  const MeshPart& torso = body.parts[0];
  // Only x and y are compared, so the axis is the vertical line through the origin.
  std::size_t outward = 0;
  for (std::size_t v = 0; v < torso.positions.size(); ++v)
    outward += glm::dot(glm::vec2(torso.normals[v]), glm::vec2(torso.positions[v])) > 0.0f;
  EXPECT_GT(outward, torso.positions.size() * 95 / 100);
}

TEST(HumanoidMesh, SkinWeightsSumToOneAndReachTheSoftTissue) {
  const HumanoidShape shape = feminine_humanoid();
  const HumanoidBody body = humanoid_body(shape, coarse());
  // Gives the index of the named joint, or fails the test and gives -1, which the callers' check
  // for at least 0 then also reports.
  auto joint = [&](std::string_view name) {
    for (std::size_t i = 0; i < body.skeleton.size(); ++i)
      if (body.skeleton[i].name == name) return static_cast<int>(i);
    ADD_FAILURE() << name;
    return -1;
  };
  // Collects the joints named by any influence, whatever its weight, over all parts and levels.
  std::set<std::string> used;
  for (const MeshPart& part : body.parts) {
    ASSERT_EQ(part.influences.size(), part.positions.size());
    for (std::size_t v = 0; v < part.positions.size(); ++v) {
      float sum = 0.0f;
      // At most four influences are allowed for a vertex.
      ASSERT_LE(part.influences[v].size(), 4u);
      for (const red4::Influence& influence : part.influences[v]) {
        sum += influence.weight;
        used.insert(body.skeleton[influence.joint].name);
      }
      EXPECT_NEAR(sum, 1.0f, 1e-4f);
    }
  }
  for (const char* name : {"Hips", "Spine2", "LeftUpLeg", "RightFoot", "l_chest_front_B_top_out_JNT", "r_chest_front_A_bot_out_JNT",
                           "l_leg_buttock_mscl_JNT", "r_leg_buttock_mscl_JNT"})
    EXPECT_TRUE(used.contains(name)) << name;
  // parents come first, and the preview rig's bones are all there
  for (std::size_t i = 0; i < body.skeleton.size(); ++i) EXPECT_LT(body.skeleton[i].parent, static_cast<int>(i));
  for (const char* name : {"Hips", "Spine", "Spine1", "Spine2", "Spine3", "Neck", "Head", "LeftShoulder", "LeftArm", "LeftForeArm",
                           "LeftHand", "RightShoulder", "RightArm", "RightForeArm", "RightHand", "LeftUpLeg", "LeftLeg", "LeftFoot",
                           "LeftToeBase", "RightUpLeg", "RightLeg", "RightFoot", "RightToeBase"})
    EXPECT_GE(joint(name), 0);
}

// Builds the same body twice with only the breast size changed. Equal index lists mean that vertex
// v is the same grid point in both, so the positions can be compared one to one.
TEST(HumanoidMesh, BreastSizeMovesOnlyTheBreasts) {
  HumanoidShape shape = feminine_humanoid();
  const HumanoidBody plain = humanoid_body(shape, coarse());
  shape.breast *= 1.5f;
  const HumanoidBody big = humanoid_body(shape, coarse());
  ASSERT_EQ(plain.parts.size(), big.parts.size());
  const HumanoidSurface surface(shape);
  for (std::size_t p = 0; p < plain.parts.size(); ++p) {
    ASSERT_EQ(plain.parts[p].positions.size(), big.parts[p].positions.size());
    ASSERT_EQ(plain.parts[p].indices, big.parts[p].indices);
    for (std::size_t v = 0; v < plain.parts[p].positions.size(); ++v) {
      const glm::vec3 a = plain.parts[p].positions[v], b = big.parts[p].positions[v];
      // The comparison is exact: a vertex outside the region must not change even by rounding.
      if (a == b) continue;
      // in front of the chest, between the armpits and the waist
      EXPECT_GT(a.y, 0.0f);
      EXPECT_GT(a.z, 1.05f);
      EXPECT_LT(a.z, 1.32f);
    }
  }
}

TEST(HumanoidMesh, GridsDropHolesAndCropsKeepWholeTriangles) {
  // The hole covers the four quads with r and c of 1 or 2. Only the point at row 2, column 2 has
  // all its quads inside the hole, so it alone is dropped, while the points on the rim stay.
  const MeshPart grid = grid_part(
      4, 4, [](std::uint32_t r, std::uint32_t c) { return GridVertex{{float(c), float(r), 0.0f}, {c / 4.0f, r / 4.0f}}; },
      [](std::uint32_t r, std::uint32_t c) { return r >= 1 && r < 3 && c >= 1 && c < 3; },
      [](glm::vec3) { return glm::vec3(0, 0, 1); });
  // 25 grid points less the one in the middle of the hole; 12 quads
  EXPECT_EQ(grid.positions.size(), 24u);
  EXPECT_EQ(grid.indices.size(), 12u * 6);
  for (std::size_t i = 0; i < grid.indices.size(); i += 3) {
    const glm::vec3 a = grid.positions[grid.indices[i]], b = grid.positions[grid.indices[i + 1]], c = grid.positions[grid.indices[i + 2]];
    // The triangles must face the way of the normals given, which is +z.
    EXPECT_GT(glm::cross(b - a, c - a).z, 0.0f);
  }
  // Rows 0 and 1 lie at y <= 1, which gives 2 x 5 points and the 4 quads between them. Quads
  // reaching up to row 2 have corners outside and go as a whole.
  const MeshPart low = crop_part(grid, [](glm::vec3 p) { return p.y <= 1.0f; });
  EXPECT_EQ(low.positions.size(), 10u);
  EXPECT_EQ(low.indices.size(), 4u * 6);
  // The texture coordinates have to be cropped along with the positions.
  EXPECT_EQ(low.uv0.size(), low.positions.size());
}

}  // namespace
}  // namespace tvl::testkit
