/*
 * Checks how a selection and a list of positions become a list of vertex numbers with weights.
 * Small builders make the shapes, and a probe of one point at a time pins the weight in the core,
 * in the falloff band and outside. The remaining tests compare whole lists, because order,
 * duplicates and left-out vertices are part of the result too.
 */
#include "core/morph/selection_weights.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvl::morph {
namespace {

using config::Selection;

// The falloff of a sphere or capsule lies inside its radius, that of a box outside its faces:
// radius 1 with falloff 0.5 fades from 0.5 to 1, a box face at 1 from 1 to 1.5.
Selection sphere(config::Float3 c, float radius, float falloff) { return {Selection::Sphere{c, radius, falloff}}; }
Selection box(config::Float3 lo, config::Float3 hi, float falloff) { return {Selection::Box{lo, hi, falloff}}; }
Selection capsule(config::Float3 a, config::Float3 b, float radius, float falloff) {
  return {Selection::Capsule{a, b, radius, falloff}};
}

// Weight of one vertex at `p` under `s`, or -1 when left out.
float weight_at(const Selection& s, Vec3 p) {
  const std::vector<Vec3> positions = {p};
  const std::vector<VertexWeight> w = selection_weights(s, positions);
  return w.empty() ? -1.0f : w[0].weight;
}

TEST(SelectionWeights, ShapesAtTheirBands) {
  struct Case {
    const char* name;
    Selection selection;
    Vec3 point;
    float weight;  // -1: left out
  };
  // In a band the weight is u * u * (3 - 2u), with u the share of the falloff still left: 0.01 off
  // the centre with falloff 1 gives u = 0.99 and 0.9801 * 1.02 = 0.9997.
  const std::vector<Case> cases = {
      {"sphere core", sphere({0, 0, 0}, 1, 0.5f), {0.5f, 0, 0}, 1.0f},
      {"sphere band middle", sphere({0, 0, 0}, 1, 0.5f), {0.75f, 0, 0}, 0.5f},
      {"sphere at its radius", sphere({0, 0, 0}, 1, 0.5f), {1, 0, 0}, -1},
      {"hard sphere at its radius", sphere({0, 0, 0}, 1, 0), {1, 0, 0}, 1.0f},
      {"hard sphere beyond", sphere({0, 0, 0}, 1, 0), {1.25f, 0, 0}, -1},
      {"falloff = radius: the centre", sphere({0, 0, 0}, 1, 1), {0, 0, 0}, 1.0f},
      {"falloff = radius: off the centre", sphere({0, 0, 0}, 1, 1), {0.01f, 0, 0}, 0.9997f},
      // u = radius / falloff = 0.5
      {"falloff > radius: no core", sphere({0, 0, 0}, 1, 2), {0, 0, 0}, 0.5f},
      {"box face", box({0, 0, 0}, {1, 1, 1}, 0.5f), {1, 0.5f, 0.5f}, 1.0f},
      {"box inside", box({0, 0, 0}, {1, 1, 1}, 0), {0.5f, 0.5f, 0.5f}, 1.0f},
      {"box band middle", box({0, 0, 0}, {1, 1, 1}, 0.5f), {1.25f, 0.5f, 0.5f}, 0.5f},
      {"box band end", box({0, 0, 0}, {1, 1, 1}, 0.5f), {1.5f, 0.5f, 0.5f}, -1},
      {"hard box outside", box({0, 0, 0}, {1, 1, 1}, 0), {1.01f, 0.5f, 0.5f}, -1},
      {"capsule beyond its end point", capsule({0, 0, 0}, {0, 0, 1}, 0.5f, 0), {0, 0, 1.4f}, 1.0f},
      {"capsule too far past its end", capsule({0, 0, 0}, {0, 0, 1}, 0.5f, 0), {0, 0, 1.6f}, -1},
      {"capsule band beside its axis", capsule({0, 0, 0}, {0, 0, 1}, 1, 0.5f), {0.75f, 0, 0.5f}, 0.5f},
  };
  for (const Case& c : cases) EXPECT_NEAR(weight_at(c.selection, c.point), c.weight, 1e-4f) << c.name;
}

TEST(SelectionWeights, DegenerateCapsuleWeighsLikeASphere) {
  std::vector<Vec3> positions;
  // The line of points starts outside the radius, crosses the band and the core and leaves again,
  // so the exact comparison covers all three.
  for (int i = 0; i < 40; ++i) positions.push_back({0.05f * i - 1.0f, 0.02f * i, 0.3f});
  EXPECT_EQ(selection_weights(capsule({0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, 0.8f, 0.3f), positions),
            selection_weights(sphere({0.1f, 0.2f, 0.3f}, 0.8f, 0.3f), positions));
}

TEST(SelectionWeights, IndexListsAndAll) {
  const std::vector<Vec3> three(3, Vec3(0.0f));
  using W = std::vector<VertexWeight>;
  EXPECT_EQ(selection_weights({Selection::All{}}, three), (W{{0, 1}, {1, 1}, {2, 1}}));
  EXPECT_TRUE(selection_weights({Selection::All{}}, {}).empty());
  // An index list keeps its order and its repeats, and an index without a weight of its own gets
  // 1.
  EXPECT_EQ(selection_weights({Selection::Indices{{3, 7, 3}, {0.5f}}}, three), (W{{3, 0.5f}, {7, 1}, {3, 1}}));
  // Zero, negative and NaN weights drop their vertex, while 2 stays as it is: listed weights are
  // not capped at 1.
  EXPECT_EQ(selection_weights({Selection::Indices{{1, 2, 3, 4}, {0.0f, -1.0f, 2.0f, NAN}}}, three), (W{{3, 2}}));
  // Indices are not checked against the number of positions, here 3.
  EXPECT_EQ(selection_weights({Selection::Indices{{99}, {}}}, three), (W{{99, 1}}));
}

TEST(SelectionWeights, ShapesListVerticesAscendingOnce) {
  std::vector<Vec3> positions;
  for (int i = 0; i < 100; ++i) positions.push_back({std::sin(i * 1.3f), std::cos(i * 0.7f), std::sin(i * 0.11f)});
  for (const Selection& s : {sphere({0, 0, 0}, 1.0f, 0.4f), box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, 0.3f),
                             capsule({-1, 0, 0}, {1, 0, 0}, 0.6f, 0.2f)}) {
    const std::vector<VertexWeight> w = selection_weights(s, positions);
    // Without this an empty result would pass the loop below unnoticed.
    EXPECT_FALSE(w.empty());
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_GT(w[i].weight, 0.0f);
      EXPECT_LE(w[i].weight, 1.0f);
      if (i > 0) {
        // Strictly less proves both the ascending order and the absence of repeats.
        EXPECT_LT(w[i - 1].vertex, w[i].vertex);
      }
    }
  }
}

}  // namespace
}  // namespace tvl::morph
