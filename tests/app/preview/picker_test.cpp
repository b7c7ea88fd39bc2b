#include "app/preview/picker.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvl::app::preview::picker_test {

// A ray from (x, y, 5) straight down (-z).
PickRay down_at(float x, float y) { return {.origin = {x, y, 5.0f}, .direction = {0.0f, 0.0f, -1.0f}}; }

// One submesh: its positions and triangles.
struct Mesh {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
};

// The unit right triangle (0,0)-(1,0)-(0,1) lying at height z.
Mesh triangle_at(float z) { return {{0, 0, z, 1, 0, z, 0, 1, z}, {0, 1, 2}}; }

std::optional<PickHit> pick(const PickRay& ray, const std::vector<Mesh>& meshes, std::vector<uint8_t> mask = {},
                            size_t position_lists = SIZE_MAX, size_t index_lists = SIZE_MAX) {
  std::vector<std::span<const float>> positions;
  std::vector<std::span<const uint32_t>> indices;
  for (const Mesh& m : meshes) {
    if (positions.size() < position_lists) positions.emplace_back(m.positions);
    if (indices.size() < index_lists) indices.emplace_back(m.indices);
  }
  return pick_vertex(ray, positions, indices, mask);
}

TEST(PickVertex, MissesAndHitsBehindTheOriginGiveNone) {
  EXPECT_FALSE(pick(down_at(2.0f, 2.0f), {triangle_at(0.0f)}));
  // the triangle lies above the origin, against the ray's direction
  EXPECT_FALSE(pick(down_at(0.2f, 0.2f), {triangle_at(6.0f)}));
  // exactly at the origin (t = 0) is no hit either
  EXPECT_FALSE(pick(down_at(0.2f, 0.2f), {triangle_at(5.0f)}));
}

TEST(PickVertex, EdgesCountAsHitsAndTheNearestCornerIsChosen) {
  struct Case {
    const char* rule;
    float x, y;
    uint32_t vertex;
  };
  const Case cases[] = {
      {"u = 0 edge, near p0", 0.1f, 0.0f, 0},
      {"v = 0 edge, near p2", 0.0f, 0.9f, 2},
      {"u + v = 1 edge, near p1", 0.75f, 0.25f, 1},
      {"inside, near p0", 0.2f, 0.2f, 0},
      {"between p0 and p1 exactly: the earlier corner", 0.5f, 0.0f, 0},
      {"as near to all three: p0", 0.5f, 0.5f, 0},
  };
  for (const Case& c : cases) {
    const auto hit = pick(down_at(c.x, c.y), {triangle_at(0.0f)});
    ASSERT_TRUE(hit) << c.rule;
    EXPECT_EQ(hit->submesh, 0u) << c.rule;
    EXPECT_EQ(hit->vertex, c.vertex) << c.rule;
    EXPECT_FLOAT_EQ(hit->point[0], c.x) << c.rule;
    EXPECT_FLOAT_EQ(hit->point[1], c.y) << c.rule;
    EXPECT_FLOAT_EQ(hit->point[2], 0.0f) << c.rule;
  }
  // exactly between p1 and p2, p0 farther: p1
  const Mesh slanted{{0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 2}};
  const auto hit = pick(down_at(1.0f, 0.5f), {slanted});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->vertex, 1u);
}

TEST(PickVertex, TheClosestTriangleWinsAndTiesGoToTheFirstFound) {
  // nearer submesh later in the list wins
  auto hit = pick(down_at(0.2f, 0.2f), {triangle_at(0.0f), triangle_at(1.0f)});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->submesh, 1u);
  EXPECT_FLOAT_EQ(hit->point[2], 1.0f);
  // two triangles at the same distance: the lower submesh
  hit = pick(down_at(0.2f, 0.2f), {triangle_at(1.0f), triangle_at(1.0f)});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->submesh, 0u);
  // the same triangle twice in one submesh over copies of its vertices: the earlier triangle
  Mesh twice{{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0}, {3, 4, 5, 0, 1, 2}};
  hit = pick(down_at(0.6f, 0.3f), {twice});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->vertex, 4u);  // the first triangle's corner; the second would give 1
}

TEST(PickVertex, TheMaskHidesSubmeshesItCoversOnly) {
  // the hidden submesh lies in front
  auto hit = pick(down_at(0.2f, 0.2f), {triangle_at(0.0f), triangle_at(1.0f)}, {1, 0});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->submesh, 0u);
  // a submesh past the mask's end counts as shown
  hit = pick(down_at(0.2f, 0.2f), {triangle_at(0.0f), triangle_at(1.0f)}, {1});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->submesh, 1u);
  EXPECT_FALSE(pick(down_at(0.2f, 0.2f), {triangle_at(0.0f)}, {0}));
}

TEST(PickVertex, OnlyTheFirstNSubmeshesOfTheShorterListTakePart) {
  const std::vector<Mesh> meshes{triangle_at(0.0f), triangle_at(1.0f)};
  for (auto [position_lists, index_lists] : {std::pair<size_t, size_t>{1, 2}, {2, 1}}) {
    const auto hit = pick(down_at(0.2f, 0.2f), meshes, {}, position_lists, index_lists);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->submesh, 0u);
  }
}

TEST(PickVertex, ShortIndexListsAndTrailingPartialTriplesAreIgnored) {
  Mesh two_indices{{0, 0, 1, 1, 0, 1, 0, 1, 1}, {0, 1}};
  Mesh partial{{0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 2}, {0, 1, 2, 3, 3}};
  const auto hit = pick(down_at(0.2f, 0.2f), {two_indices, partial});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->submesh, 1u);
  EXPECT_EQ(hit->vertex, 0u);
}

TEST(PickVertex, ARayNearlyInTheTrianglesPlaneIsSkipped) {
  // edge-on: the ray runs within the triangle's plane
  const PickRay along{.origin = {-1.0f, 0.2f, 0.0f}, .direction = {1.0f, 0.0f, 0.0f}};
  EXPECT_FALSE(pick(along, {triangle_at(0.0f)}));
}

}  // namespace tvl::app::preview::picker_test
