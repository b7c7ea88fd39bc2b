// Refits, transfers and k-nearest answers on the fixture body and shirts, bit for bit as they
// were when the goldens were written: faster code must give the same bytes.
#include "core/refit/garment_refit.h"
#include "core/refit/kd_tree.h"
#include "testkit/lib/body_fixture.h"
#include "testkit/lib/golden_hashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvl::refit::golden_test {

using testkit::BodyShape;
using testkit::ByteHash;
using testkit::FixtureDetail;
using testkit::GoldenCase;

// The path is put together by joining adjacent string literals, so the macro must expand to a
// quoted literal.
const char* const kGoldenFile = CORVANE_SOURCE_DIR "/tests/core/refit/refit_goldens.txt";

// Both meshes are built at the same detail, so their vertex counts agree, as build_refit_target
// demands, and the base indices serve both. A failed build is recorded and gives an empty target.
RefitTarget shaped_target(FixtureDetail detail, const BodyShape& shape) {
  const testkit::JoinedMesh base = testkit::join_submeshes(testkit::make_body_fixture(detail));
  const testkit::JoinedMesh shaped = testkit::join_submeshes(testkit::make_body_fixture(detail, shape));
  auto target = build_refit_target(base.positions, shaped.positions, base.indices);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // target that holds a value.
  EXPECT_TRUE(target) << target.error();
  return target ? std::move(*target) : RefitTarget{};
}

testkit::JoinedMesh shirt(FixtureDetail detail, float offset, const BodyShape& shape = {}) {
  return testkit::join_submeshes({testkit::make_garment_fixture(detail, offset, shape)});
}

// The order of the three adds is part of the golden value: swapping them changes the hash though
// the refit is the same. A failed refit fails the test and gives the hash of nothing.
ByteHash refit_hash(const RefitTarget& target, const testkit::JoinedMesh& garment, const RefitParams& params) {
  const auto result = refit_garment(target, garment.positions, garment.indices, params);
  EXPECT_TRUE(result);
  ByteHash hash;
  if (!result) return hash;
  hash.add(result->positions);
  hash.add_value(result->moved);
  hash.add_value(result->max_push);
  return hash;
}

ByteHash transfer_hash(const RefitTarget& target, const testkit::JoinedMesh& garment, const RefitParams& params) {
  const auto result = transfer_garment(target, garment.positions, garment.indices, params);
  EXPECT_TRUE(result);
  ByteHash hash;
  if (result) hash.add(*result);
  return hash;
}

// The k nearest of every query, distances and indices in answer order.
ByteHash nearest_hash(const KdTree& tree, const std::vector<Vec3>& queries, uint64_t k) {
  ByteHash hash;
  for (const Vec3& q : queries) {
    for (const Neighbor& near : kd_nearest(tree, q, k)) {
      // Adding the fields one by one keeps any padding in Neighbor out of the hash.
      hash.add_value(near.dist_sq);
      hash.add_value(near.index);
    }
  }
  return hash;
}

// Two bumps where the shaped body's breasts point forward.
std::vector<NippleBump> breast_bumps(const RefitTarget& target) {
  std::vector<NippleBump> bumps;
  for (const float x : {0.08f, -0.08f}) {
    const std::optional<SurfaceHit> hit = closest_surface_point(target.morphed, {x, -0.3f, 1.27f});
    EXPECT_TRUE(hit);
    // The lift is the full 4 mm up to 2 mm from the axis and fades out at 10 mm, so at 6 mm about
    // 2 mm is left.
    if (hit) bumps.push_back({hit->point, hit->normal, 0.004f, 0.002f, 0.01f});
  }
  return bumps;
}

// Cases are gathered for both details first and compared in one call at the end, so one differing
// hash doesn't hide the others.
TEST(RefitGoldens, RefitTransferAndNearestKeepTheirBytes) {
  std::vector<GoldenCase> cases;
  const BodyShape curvy{.chest = 0.03f, .waist = -0.01f, .hips = 0.02f};
  const BodyShape broad{.chest = 0.015f, .waist = 0.02f, .hips = 0.035f};

  for (const auto& [detail, tag] : {std::pair{FixtureDetail::small, "small"}, std::pair{FixtureDetail::full, "full"}}) {
    const std::string prefix = std::string(tag) + "_";
    const RefitTarget target = shaped_target(detail, curvy);
    cases.push_back({prefix + "refit_shirt", refit_hash(target, shirt(detail, 0.004f), {})});
    cases.push_back({prefix + "refit_tight_shirt", refit_hash(target, shirt(detail, 0.001f), {})});
    cases.push_back({prefix + "refit_shirt_made_for_another_shape", refit_hash(target, shirt(detail, 0.003f, broad), {})});
    // These values lie within the limits of clamp_refit_params, so clamping leaves them as
    // written.
    const RefitParams custom{.neighbors = 5, .falloff_start = 0.02f, .falloff_end = 0.08f, .smooth_iterations = 2,
                             .min_gap = 0.004f, .collision_passes = 1};
    cases.push_back({prefix + "refit_custom_params", refit_hash(target, shirt(detail, 0.002f), custom)});
    cases.push_back({prefix + "transfer_shirt", transfer_hash(target, shirt(detail, 0.006f), {})});

    // The bumps are placed on the curvy target but attached to a body shaped broad, whose chest
    // value is 0.015 against 0.03, so their centres need not lie on its skin. Placing them on the
    // broad body instead would change this golden.
    const RefitTarget bumped = attach_nipple_bumps(shaped_target(detail, broad), breast_bumps(target));
    cases.push_back({prefix + "refit_over_bumps", refit_hash(bumped, shirt(detail, 0.002f), {})});

    ByteHash order;
    // This pins the tree's own layout, so a build that orders vertices differently fails here even
    // if its nearest answers are right.
    order.add(target.base.tree.order);
    cases.push_back({prefix + "tree_order", order});
    const std::vector<Vec3> queries = shirt(detail, 0.01f).positions;
    for (const uint64_t k : {1, 6, 8, 32}) {
      cases.push_back({prefix + "nearest_k" + std::to_string(k), nearest_hash(target.base.tree, queries, k)});
    }
    // queries on the body's own vertices: many exact ties between seam duplicates
    cases.push_back({prefix + "nearest_on_vertices_k8", nearest_hash(target.base.tree, target.base.positions, 8)});
  }

  const std::vector<std::string> differences = testkit::check_goldens(kGoldenFile, cases);
  for (const std::string& difference : differences) ADD_FAILURE() << difference;
}

}  // namespace tvl::refit::golden_test
