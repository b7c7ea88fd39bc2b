#include "core/refit/garment_refit.h"

#include "testkit/lib/body_fixture.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cstring>

namespace tvl::refit {
namespace {

using testkit::FixtureDetail;

RefitTarget target_of(const testkit::JoinedMesh& base, const std::vector<Vec3>& morphed) {
  auto target = build_refit_target(base.positions, morphed, base.indices);
  EXPECT_TRUE(target) << target.error();
  return std::move(*target);
}

RefitTarget fixture_target(const testkit::BodyShape& shape) {
  const testkit::JoinedMesh base = testkit::join_submeshes(testkit::make_body_fixture(FixtureDetail::small));
  const testkit::JoinedMesh shaped = testkit::join_submeshes(testkit::make_body_fixture(FixtureDetail::small, shape));
  return target_of(base, shaped.positions);
}

bool same_bytes(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0;
}

// A plane of `cells` squares at height z, as a garment.
testkit::JoinedMesh sheet(uint32_t cells, float spacing, float z) { return testkit::make_plane_fixture(cells, spacing, z); }

TEST(RefitGarment, EmptyGarmentAndBadIndices) {
  const testkit::JoinedMesh plane = sheet(4, 0.01f, 0);
  const RefitTarget target = target_of(plane, plane.positions);
  const auto empty = refit_garment(target, {}, {}, RefitParams{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->positions.empty());
  EXPECT_EQ(empty->moved, 0u);
  EXPECT_EQ(empty->max_push, 0.0f);

  const std::vector<Vec3> three = {{0, 0, 0.01f}, {0.01f, 0, 0.01f}, {0, 0.01f, 0.01f}};
  const char* error = "garment triangle 1 names vertex 3, but the garment has 3 vertices";
  const auto refit = refit_garment(target, three, {0, 1, 2, 2, 1, 3}, RefitParams{});
  ASSERT_FALSE(refit);
  EXPECT_EQ(refit.error(), error);
  const auto transfer = transfer_garment(target, three, {0, 1, 2, 2, 1, 3}, RefitParams{});
  ASSERT_FALSE(transfer);
  EXPECT_EQ(transfer.error(), error);
  // a trailing index is not a triangle and is never followed
  EXPECT_TRUE(refit_garment(target, three, {0, 1, 2, 7}, RefitParams{}));
}

TEST(RefitGarment, UnchangedBodyLeavesAClearGarmentUnchanged) {
  const RefitTarget target = fixture_target({});
  const testkit::JoinedMesh shirt = testkit::join_submeshes({testkit::make_garment_fixture(FixtureDetail::small, 0.01f)});
  const auto result = refit_garment(target, shirt.positions, shirt.indices, RefitParams{});
  ASSERT_TRUE(result);
  EXPECT_TRUE(same_bytes(result->positions, shirt.positions));
  EXPECT_EQ(result->moved, 0u);
  EXPECT_EQ(result->max_push, 0.0f);
}

TEST(TransferGarment, FollowFadesWithDistanceFromTheBody) {
  // A body moved 1 cm along x; lone garment vertices at growing distances above it.
  const testkit::JoinedMesh plane = sheet(2, 0.01f, 0);
  std::vector<Vec3> moved = plane.positions;
  for (Vec3& p : moved) p.x += 0.01f;
  const RefitTarget target = target_of(plane, moved);
  RefitParams params;
  params.smooth_iterations = 0;
  struct Case {
    float height, follow;
  };
  for (const Case c : {Case{0.05f, 1.0f}, Case{0.12f, 1.0f}, Case{0.235f, 0.5f}, Case{0.35f, 0.0f}, Case{0.5f, 0.0f}}) {
    const auto result = transfer_garment(target, {{0, 0, c.height}}, {}, params);
    ASSERT_TRUE(result);
    EXPECT_NEAR((*result)[0].x, 0.01f * c.follow, 1e-6f) << c.height;
    EXPECT_EQ((*result)[0].z, c.height);
  }
}

TEST(TransferGarment, SmoothingSpreadsOverTheWeldedGarment) {
  // Only one corner of the body moves; a garment sheet over it is carried unevenly, and
  // smoothing evens the carried displacements out across the garment.
  const testkit::JoinedMesh plane = sheet(4, 0.1f, 0);
  std::vector<Vec3> morphed = plane.positions;
  morphed[0].z += 0.05f;
  const RefitTarget target = target_of(plane, morphed);
  const testkit::JoinedMesh garment = sheet(4, 0.1f, 0.01f);
  RefitParams raw;
  raw.smooth_iterations = 0;
  const auto unsmoothed = transfer_garment(target, garment.positions, garment.indices, raw);
  const auto smoothed = transfer_garment(target, garment.positions, garment.indices, RefitParams{});
  ASSERT_TRUE(unsmoothed && smoothed);
  EXPECT_LT((*smoothed)[0].z, (*unsmoothed)[0].z);  // the moved corner gives some away
  EXPECT_GT((*smoothed)[6].z, (*unsmoothed)[6].z);  // its neighbours take some
}

TEST(RefitGarment, SeamDuplicatesEndTogether) {
  const RefitTarget target = fixture_target({.chest = 0.03f, .waist = 0.02f});
  const testkit::JoinedMesh shirt = testkit::join_submeshes({testkit::make_garment_fixture(FixtureDetail::small)});
  const auto result = refit_garment(target, shirt.positions, shirt.indices, RefitParams{});
  ASSERT_TRUE(result);
  const Welding welding = weld_vertices(shirt.positions);
  std::vector<Vec3> first(welding.count, Vec3(NAN));
  size_t duplicates = 0;
  for (size_t i = 0; i < shirt.positions.size(); ++i) {
    Vec3& seen = first[welding.ids[i]];
    if (std::isnan(seen.x)) {
      seen = result->positions[i];
    } else {
      ++duplicates;
      EXPECT_EQ(result->positions[i], seen) << i;
    }
  }
  EXPECT_GT(duplicates, 0u);
  EXPECT_GT(result->moved, 0u);  // the bigger chest pushes the shirt out somewhere
}

TEST(RefitGarment, RaisedGapPushesTightPartsButNotPartsWornInside) {
  // Unchanged flat body. Sheet A lies 1 mm above the skin; sheet B, not connected to it,
  // 3 mm inside. With a 3 mm gap A goes out to at least 3 mm and B stays.
  const testkit::JoinedMesh plane = sheet(20, 0.005f, 0);
  const RefitTarget target = target_of(plane, plane.positions);
  testkit::JoinedMesh garment = sheet(4, 0.005f, 0.001f);
  const testkit::JoinedMesh inside = sheet(4, 0.005f, -0.003f);
  const auto offset = static_cast<uint32_t>(garment.positions.size());
  for (Vec3 p : inside.positions) garment.positions.push_back(p + Vec3(0.03f, 0.0f, 0.0f));
  for (uint32_t i : inside.indices) garment.indices.push_back(i + offset);

  RefitParams params;
  params.min_gap = 0.003f;
  const auto result = refit_garment(target, garment.positions, garment.indices, params);
  ASSERT_TRUE(result);
  for (uint32_t i = 0; i < offset; ++i) EXPECT_GE(result->positions[i].z, 0.003f - 1e-6f) << i;
  for (size_t i = offset; i < garment.positions.size(); ++i) EXPECT_EQ(result->positions[i], garment.positions[i]) << i;
  EXPECT_EQ(result->moved, offset);
  EXPECT_NEAR(result->max_push, 0.002f, 1e-6f);
}

TEST(RefitGarment, AGarmentAReshapedBodyDoesNotReachKeepsItsBits) {
  // The skin (10 cm square around the origin) grows 1 cm at one corner only. A tight patch
  // (1 mm off the skin, inside the 2 mm gap) in the middle stays bit for bit; the same patch over
  // the grown corner is carried and pushed out to the gap.
  const testkit::JoinedMesh plane = sheet(20, 0.005f, 0);
  std::vector<Vec3> grown = plane.positions;
  for (Vec3& p : grown)
    if (p.x > 0.0225f && p.y > 0.0225f) p.z += 0.01f;
  const RefitTarget target = target_of(plane, grown);
  const testkit::JoinedMesh near_origin = sheet(2, 0.005f, 0.001f);
  testkit::JoinedMesh far_corner = near_origin;
  for (Vec3& p : far_corner.positions) p += Vec3(0.035f, 0.035f, 0.0f);

  const auto kept = refit_garment(target, near_origin.positions, near_origin.indices, RefitParams{});
  ASSERT_TRUE(kept);
  EXPECT_TRUE(same_bytes(kept->positions, near_origin.positions));
  EXPECT_EQ(kept->moved, 0u);
  const auto carried = refit_garment(target, far_corner.positions, far_corner.indices, RefitParams{});
  ASSERT_TRUE(carried);
  for (const Vec3& p : carried->positions) EXPECT_NEAR(body_surface_distance(target, p), 0.002f, 1e-4f);

  // on the unchanged body the same patch is fitted to the gap: the fit alone
  const RefitTarget unchanged = target_of(plane, plane.positions);
  const auto fitted = refit_garment(unchanged, near_origin.positions, near_origin.indices, RefitParams{});
  ASSERT_TRUE(fitted);
  for (const Vec3& p : fitted->positions) EXPECT_NEAR(p.z, 0.002f, 1e-6f);
}

TEST(RefitGarment, PartSunkThreeMillimetresStaysInsideTheShapedBody) {
  // The body grows 1 cm outwards; a patch worn 3 mm inside follows and stays 3 mm inside,
  // while a patch worn 1 mm outside ends at the gap.
  const testkit::JoinedMesh plane = sheet(20, 0.005f, 0);
  std::vector<Vec3> grown = plane.positions;
  for (Vec3& p : grown) p.z += 0.01f;
  const RefitTarget target = target_of(plane, grown);
  const testkit::JoinedMesh sunk = sheet(2, 0.005f, -0.003f);
  const testkit::JoinedMesh tight = sheet(2, 0.005f, 0.001f);
  RefitParams params;
  const auto sunk_result = refit_garment(target, sunk.positions, sunk.indices, params);
  const auto tight_result = refit_garment(target, tight.positions, tight.indices, params);
  ASSERT_TRUE(sunk_result && tight_result);
  for (const Vec3& p : sunk_result->positions) EXPECT_NEAR(body_surface_distance(target, p), -0.003f, 1e-5f);
  EXPECT_EQ(sunk_result->moved, 0u);
  for (const Vec3& p : tight_result->positions) EXPECT_NEAR(body_surface_distance(target, p), 0.002f, 1e-5f);
}

TEST(RefitGarment, OnePassWithoutSmoothingWhenCollisionPassesIsZero) {
  // The tight sheet's middle vertex alone sits on the skin: one pass moves just it.
  const testkit::JoinedMesh plane = sheet(20, 0.005f, 0);
  const RefitTarget target = target_of(plane, plane.positions);
  testkit::JoinedMesh garment = sheet(4, 0.005f, 0.01f);
  garment.positions[12].z = 0.0f;
  RefitParams params;
  params.collision_passes = 0;
  const auto result = refit_garment(target, garment.positions, garment.indices, params);
  ASSERT_TRUE(result);
  EXPECT_NEAR(result->positions[12].z, 0.002f, 1e-7f);
  for (size_t i = 0; i < garment.positions.size(); ++i) {
    if (i != 12) {
      EXPECT_EQ(result->positions[i], garment.positions[i]) << i;
    }
  }
  EXPECT_EQ(result->moved, 1u);
  EXPECT_NEAR(result->max_push, 0.002f, 1e-7f);
}

TEST(RefitGarment, GapFloorAppliesWithZeroMinGap) {
  const testkit::JoinedMesh plane = sheet(20, 0.005f, 0);
  const RefitTarget target = target_of(plane, plane.positions);
  const testkit::JoinedMesh garment = sheet(2, 0.005f, 0.0f);
  RefitParams params;
  params.min_gap = 0.0f;
  const auto result = refit_garment(target, garment.positions, garment.indices, params);
  ASSERT_TRUE(result);
  for (const Vec3& p : result->positions) EXPECT_NEAR(p.z, 0.0005f, 1e-7f);
}

// Runs a refit of the full-size fixture with the pool limited to `threads`.
RefitResult refit_with_threads(const RefitTarget& target, const testkit::JoinedMesh& shirt, int threads) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  tbb::task_arena arena(threads);
  RefitResult result;
  arena.execute([&] { result = *refit_garment(target, shirt.positions, shirt.indices, RefitParams{}); });
  return result;
}

TEST(RefitGarment, SameBytesWithOneAndWithEightThreads) {
  const testkit::BodyShape shape{.chest = 0.03f, .waist = -0.01f, .hips = 0.02f};
  const RefitTarget target = fixture_target(shape);
  const testkit::JoinedMesh shirt = testkit::join_submeshes({testkit::make_garment_fixture(FixtureDetail::small, 0.003f)});
  const RefitResult one = refit_with_threads(target, shirt, 1);
  const RefitResult eight = refit_with_threads(target, shirt, 8);
  EXPECT_TRUE(same_bytes(one.positions, eight.positions));
  EXPECT_EQ(one.moved, eight.moved);
  EXPECT_EQ(std::bit_cast<uint32_t>(one.max_push), std::bit_cast<uint32_t>(eight.max_push));
  EXPECT_GT(one.moved, 0u);
}

TEST(RefitGarment, ManyGarmentsInParallelAgainstOneTarget) {
  const RefitTarget target = fixture_target({.chest = 0.02f});
  std::vector<testkit::JoinedMesh> garments;
  for (int i = 0; i < 12; ++i) {
    garments.push_back(testkit::join_submeshes({testkit::make_garment_fixture(FixtureDetail::small, 0.002f + 0.001f * i)}));
  }
  std::vector<RefitResult> sequential;
  for (const auto& g : garments) sequential.push_back(*refit_garment(target, g.positions, g.indices, RefitParams{}));

  std::vector<RefitResult> nested(garments.size());
  tbb::parallel_for(size_t{0}, garments.size(), [&](size_t i) {
    nested[i] = *refit_garment(target, garments[i].positions, garments[i].indices, RefitParams{});
  });
  for (size_t i = 0; i < garments.size(); ++i) {
    EXPECT_TRUE(same_bytes(nested[i].positions, sequential[i].positions)) << i;
    EXPECT_EQ(nested[i].moved, sequential[i].moved) << i;
  }
}

bool same_refit(const RefitResult& a, const RefitResult& b) {
  return same_bytes(a.positions, b.positions) && a.moved == b.moved &&
         std::bit_cast<uint32_t>(a.max_push) == std::bit_cast<uint32_t>(b.max_push);
}

// A memo only saves work: through a run of slider moves, fit changes and foreign memos every
// refit gives the bytes of a refit without one, and the answers a move left standing are reused.
TEST(RefitMemo, SameBytesAsWithoutThroughSliderMovesFitChangesAndForeignMemos) {
  const testkit::JoinedMesh base = testkit::join_submeshes(testkit::make_body_fixture(FixtureDetail::small));
  const testkit::JoinedMesh shirt = testkit::join_submeshes({testkit::make_garment_fixture(FixtureDetail::small, 0.003f)});
  const testkit::JoinedMesh loose = testkit::join_submeshes({testkit::make_garment_fixture(FixtureDetail::small, 0.008f)});
  const RefitTarget unshaped = fixture_target({});
  const PreparedGarment prepared = *prepare_garment(unshaped, shirt.positions, shirt.indices, RefitParams{}.neighbors);
  const PreparedGarment other = *prepare_garment(unshaped, loose.positions, loose.indices, RefitParams{}.neighbors);
  RefitParams wide;
  wide.neighbors = 5;
  const PreparedGarment fewer = *prepare_garment(unshaped, shirt.positions, shirt.indices, wide.neighbors);

  struct Step {
    testkit::BodyShape shape;
    float min_gap;
    const PreparedGarment* garment;
    bool reuses;  // the memo's last refit left answers this one must take
  };
  const Step steps[] = {
      {{.chest = 0.02f}, 0.002f, &prepared, false},  // an empty memo
      {{.chest = 0.03f}, 0.002f, &prepared, true},
      {{.chest = 0.03f, .waist = 0.02f}, 0.002f, &prepared, false},  // moves most of the fixture
      {{.chest = 0.03f, .waist = 0.02f, .hips = 0.03f}, 0.002f, &prepared, true},
      {{.chest = 0.03f, .waist = 0.02f, .hips = 0.03f}, 0.002f, &prepared, true},  // the same shape again
      {{.chest = 0.03f, .waist = 0.02f, .hips = 0.03f}, 0.006f, &prepared, true},  // only the gap changed
      {{.chest = 0.03f, .waist = 0.02f, .hips = 0.03f}, 0.002f, &other, false},    // another garment
      {{.chest = 0.01f, .waist = 0.02f, .hips = 0.03f}, 0.002f, &prepared, false},
      {{.chest = 0.01f, .waist = 0.02f, .hips = 0.03f}, 0.002f, &fewer, false},  // read with fewer neighbours
      {{.chest = 0.01f, .waist = -0.01f, .hips = 0.03f}, 0.002f, &prepared, false},
      {{}, 0.002f, &prepared, false},
  };
  RefitMemo memo;
  for (size_t at = 0; at < std::size(steps); ++at) {
    const Step& step = steps[at];
    const RefitTarget target = fixture_target(step.shape);
    RefitParams params;
    params.min_gap = step.min_gap;
    params.neighbors = step.garment->neighbors;
    const RefitResult plain = refit_prepared_garment(target, *step.garment, params);
    const RefitResult remembered = refit_prepared_garment(target, *step.garment, params, &memo);
    EXPECT_TRUE(same_refit(plain, remembered)) << "step " << at;
    if (step.reuses) {
      EXPECT_GT(memo.reused, 0u) << "step " << at;
    }
  }
  EXPECT_GT(refit_prepared_garment(fixture_target({.chest = 0.03f}), prepared, RefitParams{}).moved, 0u);
}

// A refit reads the garment against its own target: without bumps a clearance there only tells
// whether a vertex was worn inside, and the refit gives the bytes of a garment prepared on its own.
TEST(RefitGarment, SameBytesAsAPreparedGarmentWithAndWithoutBumps) {
  const RefitTarget shaped = fixture_target({.chest = 0.03f, .waist = -0.01f, .hips = 0.02f});
  std::vector<NippleBump> bumps;
  for (const Vec3 spot : {Vec3(0.06f, 0.12f, 1.28f), Vec3(-0.06f, 0.12f, 1.28f)}) {
    const std::optional<SurfaceHit> hit = closest_body_point(shaped, spot);
    if (hit) bumps.push_back({hit->point, hit->normal, 0.004f, 0.002f, 0.01f});
  }
  const RefitTarget bumped = attach_nipple_bumps(shaped, bumps);
  for (const RefitTarget* target : {&shaped, &bumped}) {
    for (const float offset : {0.001f, 0.004f}) {
      const testkit::JoinedMesh shirt =
          testkit::join_submeshes({testkit::make_garment_fixture(FixtureDetail::small, offset)});
      for (const float min_gap : {0.0f, 0.002f, 0.006f}) {
        RefitParams params;
        params.min_gap = min_gap;
        const PreparedGarment prepared = *prepare_garment(*target, shirt.positions, shirt.indices, params.neighbors);
        EXPECT_TRUE(same_refit(*refit_garment(*target, shirt.positions, shirt.indices, params),
                               refit_prepared_garment(*target, prepared, params)))
            << (target == &bumped ? "bumps, " : "no bumps, ") << "offset " << offset << ", gap " << min_gap;
      }
    }
  }
}

TEST(SmoothWelded, WeldedAverageThenHalfwayToTheNeighbours) {
  // A path 0-1-2 where vertex 3 duplicates vertex 2's position.
  const std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 0}};
  const Welding welding = weld_vertices(positions);
  ASSERT_EQ(welding.count, 3u);
  const WeldedNeighbors neighbors = welded_neighbors({0, 1, 1, 1, 2, 2, 3, 3, 3}, welding);
  EXPECT_EQ(neighbors.offsets, (std::vector<uint32_t>{0, 1, 3, 4}));
  EXPECT_EQ(neighbors.ids, (std::vector<uint32_t>{1, 0, 2, 1}));

  std::vector<Vec3> field = {{4, 0, 0}, {0, 0, 0}, {2, 0, 0}, {0, 0, 0}};
  std::vector<Vec3> unchanged = field;
  smooth_welded(unchanged, welding, neighbors, 0);
  EXPECT_EQ(unchanged, field);
  // ids: 4, 0, 1 (the average of 2 and 0); one pass: 2, 1.25, 0.5
  smooth_welded(field, welding, neighbors, 1);
  EXPECT_EQ(field, (std::vector<Vec3>{{2, 0, 0}, {1.25f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}}));

  std::vector<Vec3> pushes = {{4, 0, 0}, {0, 0, 0}, {2, 0, 0}, {0, 0, 0}};
  smooth_keep_longer(pushes, welding, neighbors, 1);
  EXPECT_EQ(pushes, (std::vector<Vec3>{{4, 0, 0}, {1.25f, 0, 0}, {2, 0, 0}, {0.5f, 0, 0}}));
}

}  // namespace
}  // namespace tvl::refit
