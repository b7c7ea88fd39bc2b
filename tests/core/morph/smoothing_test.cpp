#include "core/morph/smoothing.h"

#include "morph_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tvl::morph {
namespace {

// A square fan facing +z: the middle vertex 0 and four corners, each corner linked to the
// middle and its two neighbouring corners.
std::vector<Submesh> fan() {
  return {{"fan", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1}}};
}

MorphModel model_of(std::vector<Submesh> mesh, std::string_view profile = "seam_falloff = 0\n") {
  return compiled(slider_set(profile), std::move(mesh));
}

// Smooths `offsets` (submesh 0) of `model` as group "g" and returns the resulting positions.
MorphedPositions smoothed(const MorphModel& model, std::vector<std::pair<uint32_t, Vec3>> offsets, float amount,
                          config::SmoothMethod method = config::SmoothMethod::laplacian) {
  SmoothingJob job{"g", amount, method, {}};
  for (const Submesh& s : model.base) job.accumulator.emplace_back(s.positions.size(), Vec3(0.0f));
  for (const auto& [v, offset] : offsets) job.accumulator[0][v] = offset;
  MorphedPositions result = base_of(model);
  smooth_group_offsets(*model.welded, job, result);
  return result;
}

TEST(SmoothGroupOffsets, WholeAndFractionalPasses) {
  const MorphModel model = model_of(fan());
  struct Case {
    const char* name;
    float amount;
    float middle, corner;
  };
  // one pass: middle 1 -> 0.5, corners 0 -> (1/3) * 0.5; a second: middle 1/3, corners 2/9
  const std::vector<Case> cases = {
      {"one pass at half strength", 0.5f, 0.75f, 1.0f / 12},
      {"one pass", 1.0f, 0.5f, 1.0f / 6},
      {"two full passes", 2.0f, 1.0f / 3, 2.0f / 9},
      {"one and a half", 1.5f, 0.5f + (1.0f / 3 - 0.5f) * 0.5f, 1.0f / 6 + (2.0f / 9 - 1.0f / 6) * 0.5f},
  };
  for (const Case& c : cases) {
    const MorphedPositions r = smoothed(model, {{0, {0, 0, 1}}}, c.amount);
    EXPECT_NEAR(r[0][0].z, c.middle, 1e-6f) << c.name;
    for (uint32_t corner = 1; corner <= 4; ++corner) EXPECT_NEAR(r[0][corner].z, c.corner, 1e-6f) << c.name;
    EXPECT_EQ(r[0][0].x, 0.0f) << c.name;  // all of the offset is along the normal
  }
}

TEST(SmoothGroupOffsets, TaubinWithAFractionalLastPass) {
  const MorphModel model = model_of({plane_submesh(12)});
  const uint32_t middle = 6 * 13 + 6;
  const auto run = [&](float amount) { return smoothed(model, {{middle, {0, 0, 0.01f}}}, amount, config::SmoothMethod::taubin); };
  const MorphedPositions one = run(1.0f), half = run(1.5f), two = run(2.0f);
  for (size_t v = 0; v < one[0].size(); ++v) {
    EXPECT_NEAR(half[0][v].z, one[0][v].z + (two[0][v].z - one[0][v].z) * 0.5f, 1e-9f) << v;
  }
  // two Taubin passes reach four rings: 4 steps along x moves, 5 does not
  EXPECT_NE(half[0][middle + 4].z, 0.0f);
  EXPECT_EQ(half[0][middle + 5].z, 0.0f);
  // Taubin's second step pushes back: the middle keeps more than with Laplacian steps alone
  EXPECT_GT(two[0][middle].z, smoothed(model, {{middle, {0, 0, 0.01f}}}, 2.0f)[0][middle].z);
}

TEST(SmoothGroupOffsets, NothingMovedChangesNothing) {
  const MorphModel model = model_of(fan());
  const MorphedPositions r = smoothed(model, {}, 3.0f);
  EXPECT_EQ(r, base_of(model));
}

TEST(SmoothGroupOffsets, SeamWeightZeroHoldsOffsets) {
  // 1 cm cells with a 2 cm seam falloff: the border vertices weigh 0
  const MorphModel model = model_of({plane_submesh(6)}, "seam_falloff = 0.02\n");
  const uint32_t border = 3;          // (col 3, row 0)
  const uint32_t border_next = 4;     // its unmoved neighbour on the border
  const uint32_t inside = 2 * 7 + 3;  // (col 3, row 2)
  ASSERT_EQ(model.welded->vertex_weights[border], 0.0f);
  ASSERT_EQ(model.welded->vertex_weights[border_next], 0.0f);
  const MorphedPositions r = smoothed(model, {{border, {0, 0, 0.004f}}, {inside, {0, 0, 0.004f}}}, 3.0f);
  EXPECT_EQ(r[0][border].z, 0.004f);
  EXPECT_EQ(r[0][border_next], model.base[0].positions[border_next]);
  EXPECT_LT(r[0][inside].z, 0.004f);
}

TEST(SmoothGroupOffsets, SharedBorderVerticesGetOneOffset) {
  // a 4 x 4 plane cut into two submeshes along x = 0 that repeat the middle column
  const Submesh whole = plane_submesh(4);
  Submesh left{"left", {}, {}}, right{"right", {}, {}};
  for (Submesh* half : {&left, &right}) {
    const bool is_left = half == &left;
    std::vector<int> renumber(whole.positions.size(), -1);
    for (size_t t = 0; t < whole.indices.size(); t += 3) {
      const float cx = whole.positions[whole.indices[t]].x + whole.positions[whole.indices[t + 1]].x +
                       whole.positions[whole.indices[t + 2]].x;
      if ((cx < 0) != is_left) continue;
      for (size_t c = 0; c < 3; ++c) {
        const uint32_t v = whole.indices[t + c];
        if (renumber[v] < 0) {
          renumber[v] = static_cast<int>(half->positions.size());
          half->positions.push_back(whole.positions[v]);
        }
        half->indices.push_back(static_cast<uint32_t>(renumber[v]));
      }
    }
  }
  const MorphModel model = model_of({left, right});
  // move a left vertex next to the cut
  uint32_t moved = 0;
  for (uint32_t v = 0; v < left.positions.size(); ++v) {
    if (std::abs(left.positions[v].x + 0.01f) < 1e-6f && std::abs(left.positions[v].y) < 1e-6f) moved = v;
  }
  const MorphedPositions r = smoothed(model, {{moved, {0, 0, 0.01f}}}, 2.0f);
  size_t shared = 0, shared_moved = 0;
  for (size_t a = 0; a < left.positions.size(); ++a) {
    for (size_t b = 0; b < right.positions.size(); ++b) {
      if (left.positions[a] != right.positions[b]) continue;
      ++shared;
      EXPECT_EQ(r[0][a], r[1][b]);
      if (r[0][a].z > 0.0f) ++shared_moved;
    }
  }
  EXPECT_EQ(shared, 5u);
  EXPECT_GE(shared_moved, 2u);
}

// True when a face of the result has turned by more than 120 degrees from its base face.
bool any_inverted(const MorphModel& model, const MorphedPositions& r) {
  const Submesh& s = model.base[0];
  for (size_t t = 0; t < s.indices.size(); t += 3) {
    const uint32_t a = s.indices[t], b = s.indices[t + 1], c = s.indices[t + 2];
    const Vec3 before = normalize_or_zero(cross(s.positions[b] - s.positions[a], s.positions[c] - s.positions[a]));
    const Vec3 after = cross(r[0][b] - r[0][a], r[0][c] - r[0][a]);
    if (dot(after, before) < -0.5f * std::sqrt(length_sq(after))) return true;
  }
  return false;
}

TEST(RepairInvertedTriangles, UnfoldsAFoldedFace) {
  const MorphModel model = model_of({plane_submesh(8)}, R"(seam_falloff = 0
[[profile.slider]]
id = "fold"
label = "Fold"
key = [{ at = 1, op = [{ kind = "delta", indices = [40], offsets = [[0.025, 0.002, 0]] }] }]
)");
  MorphedPositions folded = base_of(model);
  folded[0][40] += Vec3(0.025f, 0.002f, 0);
  ASSERT_TRUE(any_inverted(model, folded));

  const MorphedPositions repaired = evaluate_morph(model, {{"fold", 1}});
  EXPECT_FALSE(any_inverted(model, repaired));
  EXPECT_NE(repaired[0][41], model.base[0].positions[41]);  // a neighbour took some of the move
  EXPECT_EQ(repaired[0][0], model.base[0].positions[0]);    // a far corner did not move
  EXPECT_EQ(evaluate_morph(model, {{"fold", 1}}), repaired);
}

TEST(RepairInvertedTriangles, LeavesAnUnfoldedShapeBitForBit) {
  const MorphModel model = model_of({plane_submesh(8)});
  MorphedPositions shaped = base_of(model);
  for (size_t v = 0; v < shaped[0].size(); ++v) shaped[0][v] += Vec3(0.001f * (v % 3), -0.0007f * (v % 5), 0.003f);
  MorphedPositions repaired = shaped;
  repair_inverted_triangles(model, repaired);
  for (size_t v = 0; v < shaped[0].size(); ++v) EXPECT_EQ(std::memcmp(&repaired[0][v], &shaped[0][v], sizeof(Vec3)), 0) << v;
}

// helpers of this file only
namespace smoothing_test {

bool same_bits(const MorphedPositions& a, const MorphedPositions& b) {
  if (a.size() != b.size()) return false;
  for (size_t s = 0; s < a.size(); ++s) {
    if (a[s].size() != b[s].size() || std::memcmp(a[s].data(), b[s].data(), a[s].size() * sizeof(Vec3)) != 0) return false;
  }
  return true;
}

// The welded ids of the vertices of `shaped` that differ from the base.
std::vector<uint32_t> moved_ids(const MorphModel& model, const MorphedPositions& shaped) {
  std::vector<uint32_t> ids;
  for (size_t s = 0; s < shaped.size(); ++s) {
    for (size_t v = 0; v < shaped[s].size(); ++v) {
      const uint32_t id = model.welded->weld_ids[s][v];
      if (shaped[s][v] != model.base[s].positions[v] && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
  }
  return ids;
}

}  // namespace smoothing_test

TEST(RepairInvertedTriangles, FollowingTheMovedVerticesGivesTheSameBits) {
  // two submeshes welded along a shared edge, so welded vertices have several members
  const std::vector<Submesh> mesh = {plane_submesh(8, 0.01f, "a"), plane_submesh(8, 0.01f, "b")};
  const MorphModel model = model_of(mesh);
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, Vec3>> moves;  // submesh 0 vertex, offset (submesh 1 follows)
    bool folds;
  };
  const std::vector<Case> cases = {
      {"one vertex folded over its neighbours", {{40, {0.025f, 0.002f, 0}}}, true},
      {"two folds apart", {{20, {0.022f, 0.001f, 0}}, {60, {-0.023f, 0.0f, 0.001f}}}, true},
      {"a bump, no fold", {{40, {0, 0, 0.004f}}, {41, {0, 0, 0.003f}}}, false},
      {"nothing moved", {}, false},
  };
  for (const Case& c : cases) {
    MorphedPositions shaped = base_of(model);
    for (const auto& [v, offset] : c.moves) {
      shaped[0][v] += offset;
      shaped[1][v] += offset;
    }
    MorphedPositions everything = shaped;
    repair_inverted_triangles(model, everything);
    MorphedPositions followed = shaped;
    const std::vector<uint32_t> written = repair_inverted_triangles(model, followed, smoothing_test::moved_ids(model, shaped));
    EXPECT_TRUE(smoothing_test::same_bits(followed, everything)) << c.name;
    EXPECT_EQ(!written.empty(), c.folds) << c.name;
    // every vertex that changed is a member of a welded vertex reported written
    for (size_t s = 0; s < shaped.size(); ++s) {
      for (size_t v = 0; v < shaped[s].size(); ++v) {
        if (std::memcmp(&followed[s][v], &shaped[s][v], sizeof(Vec3)) == 0) continue;
        EXPECT_NE(std::find(written.begin(), written.end(), model.welded->weld_ids[s][v]), written.end()) << c.name;
      }
    }
  }
}

TEST(RepairInvertedTriangles, AFaceTurnedOverByTheWeldItselfIsAlwaysLookedAt) {
  // Vertex 3 lies 0.07 mm from vertex 2 and welds with it, coming later: the welded position
  // is vertex 3's, which puts the small face (0, 1, 2) on its back before any shaping. A
  // slider moves only vertex 4, a neighbour of 0 and 1 but no corner of that face.
  const Submesh sliver{"sliver",
                       {{0, 0, 0}, {0.0002f, 0, 0}, {0.0001f, 0.00003f, 0}, {0.0001f, -0.00004f, 0}, {0.0001f, 0.001f, 0}},
                       {0, 1, 2, 0, 4, 1}};
  const MorphModel model = model_of({sliver}, R"(seam_falloff = 0
[[profile.slider]]
id = "lift"
label = "Lift"
key = [{ at = 1, op = [{ kind = "delta", indices = [4], offsets = [[0, 0, 0.0005]] }] }]
)");
  ASSERT_EQ(model.welded->rest_inverted, (std::vector<uint32_t>{0}));
  MorphedPositions everything = base_of(model);
  everything[0][4] += Vec3(0, 0, 0.0005f);
  const MorphedPositions lifted = everything;
  repair_inverted_triangles(model, everything);
  EXPECT_FALSE(smoothing_test::same_bits(everything, lifted));  // the relaxation spread the lift
  EXPECT_TRUE(smoothing_test::same_bits(evaluate_morph(model, {{"lift", 1.0f}}), everything));
}

TEST(RelaxOffsets, HalfwayToTheNeighboursScaledByWeight) {
  const MorphModel model = model_of(fan());
  const std::vector<Vec3> offsets = {{0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  const std::vector<uint32_t> region = {0, 1};
  const auto relaxed = relax_offsets(*model.welded, offsets, region);
  ASSERT_EQ(relaxed.size(), 2u);
  EXPECT_EQ(relaxed[0].first, 0u);
  EXPECT_FLOAT_EQ(relaxed[0].second.z, 0.5f);
  EXPECT_EQ(relaxed[1].first, 1u);
  EXPECT_FLOAT_EQ(relaxed[1].second.z, 1.0f / 6);
}

}  // namespace
}  // namespace tvl::morph
