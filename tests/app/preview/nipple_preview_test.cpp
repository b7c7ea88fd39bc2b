/*
 * Checks how an overlay mesh is tied to a body mesh, follows it when it is reshaped, and becomes
 * vertices for drawing. Each overlay vertex is bound to its nearest allowed body triangle by three
 * corner weights and a signed height, and collect_positions replays those bindings on reshaped
 * positions with the same layout. build_nipple_preview starts from the placed positions; the first
 * call that brings a texture searches it and stores the result in the overlay, so the order of
 * calls matters. Hand-made triangles exercise the binding, a built GLB the loading, and a
 * synthetic chest the final mesh.
 */
#include "app/preview/nipple_preview.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "red4/glb/mesh.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::preview::nipple_preview_test {

using Weights = std::array<float, 3>;

void expect_weights(const Weights& got, const Weights& want) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << "weight " << i;
}

void expect_near(glm::vec3 got, glm::vec3 want, float tolerance = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// A submesh of the given positions and indices.
morph::Submesh submesh(std::vector<glm::vec3> positions, std::vector<uint32_t> indices, std::string name = "part") {
  return morph::Submesh{std::move(name), std::move(positions), std::move(indices)};
}

// Texture sets for an overlay submesh of `count` vertices: uv0 (i/count, 0), uv1 (0, i/count).
OverlayUvSet uv_sets_for(size_t count) {
  // Both optional sets start out engaged with empty vectors, because the loop writes through them
  // with ->. A count of 0 skips the loop, and with it the division by zero, and leaves two sets
  // that are present but empty.
  OverlayUvSet sets{std::vector<glm::vec2>(), std::vector<glm::vec2>()};
  for (size_t i = 0; i < count; ++i) {
    // The fraction makes a vertex recognisable after a merge: with a count of 3, vertex 1 carries
    // uv0 (1/3, 0) and uv1 (0, 1/3).
    const float f = static_cast<float>(i) / static_cast<float>(count);
    sets.uv0->push_back({f, 0.0f});
    sets.uv1->push_back({0.0f, f});
  }
  return sets;
}

// An overlay of single vertices bound one by one (a point triangle keeps every vertex used).
std::optional<NippleOverlayPreview> bind_points(const std::vector<glm::vec3>& points, const std::vector<morph::Submesh>& body,
                                                const std::vector<uint8_t>& mask) {
  std::vector<uint32_t> indices;
  // Two points give the index list 0, 0, 0, 1, 1, 1. The triangles have no area, but they satisfy
  // the need for at least one triangle while each point is still bound on its own.
  for (uint32_t i = 0; i < points.size(); ++i) indices.insert(indices.end(), {i, i, i});
  const std::vector<morph::Submesh> overlay{submesh(points, indices)};
  const std::vector<OverlayUvSet> sets{uv_sets_for(points.size())};
  return make_nipple_overlay_mesh("body", overlay, sets, body, mask);
}

// The positions of every submesh of `body`.
std::vector<std::vector<glm::vec3>> positions_of(const std::vector<morph::Submesh>& body) {
  // The lists are copies, so a test can reshape them while the body keeps the rest pose that the
  // bindings were measured on.
  std::vector<std::vector<glm::vec3>> lists;
  for (const morph::Submesh& part : body) lists.push_back(part.positions);
  return lists;
}

// [SECTION] Closest point on a triangle

struct RegionCase {
  const char* region;
  glm::vec3 p;
  Weights weights;
};

TEST(ClosestPointBarycentric, EachVoronoiRegionGivesItsWeights) {
  // With this unit right triangle the weights of a point above the interior can be read off its
  // coordinates as (1 - x - y, x, y). The height z plays no part in them, which is why several
  // cases carry one.
  const glm::vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  const RegionCase cases[] = {
      {"corner a", {-1.0f, -1.0f, 0.3f}, {1, 0, 0}},
      {"corner b", {2.0f, -0.5f, -0.2f}, {0, 1, 0}},
      {"edge ab", {0.5f, -1.0f, 0.0f}, {0.5f, 0.5f, 0}},
      {"corner c", {-0.5f, 2.0f, 0.0f}, {0, 0, 1}},
      {"edge ac", {-1.0f, 0.25f, 0.4f}, {0.75f, 0, 0.25f}},
      {"edge bc", {1.0f, 1.0f, 0.0f}, {0, 0.5f, 0.5f}},
      {"interior", {0.25f, 0.25f, 0.7f}, {0.5f, 0.25f, 0.25f}},
  };
  // Example for edge bc: (1, 1) lies beyond the slanted side, its closest point there is the
  // middle (0.5, 0.5), and so b and c get half each and a gets nothing.
  for (const RegionCase& test : cases) {
    SCOPED_TRACE(test.region);
    expect_weights(closest_point_barycentric(test.p, a, b, c), test.weights);
  }
}

// [SECTION] Binding and placing

TEST(MakeNippleOverlayMesh, AVertexAboveTheInteriorKeepsItsHeightAlongTheNewNormal) {
  const std::vector<morph::Submesh> body{submesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})};
  // The point stands over the interior, so its weights are 1 - 0.2 - 0.3 = 0.5, then 0.2 and 0.3,
  // and its height over the plane z = 0 is 0.05.
  const std::optional<NippleOverlayPreview> overlay = bind_points({{0.2f, 0.3f, 0.05f}}, body, {1});
  ASSERT_TRUE(overlay);
  ASSERT_EQ(overlay->bindings.size(), 1u);
  const OverlayBinding& binding = overlay->bindings[0];
  EXPECT_EQ(binding.submesh, 0u);
  EXPECT_EQ((std::array<uint64_t, 3>{binding.a, binding.b, binding.c}), (std::array<uint64_t, 3>{0, 1, 2}));
  expect_weights(binding.weights, {0.5f, 0.2f, 0.3f});
  EXPECT_NEAR(binding.offset, 0.05f, 1e-7f);
  EXPECT_FALSE(overlay->painted);

  // the body turned a quarter about x, doubled in size and moved: the plane's normal is now -y
  std::vector<std::vector<glm::vec3>> shaped = positions_of(body);
  // The corners become (1, 2, 3), (3, 2, 3) and (1, 2, 5). The same weights give x = 0.5 + 0.6 +
  // 0.3 = 1.4 and z = 1.5 + 0.6 + 1.5 = 3.6.
  for (glm::vec3& p : shaped[0]) p = glm::vec3(2.0f * p.x, -2.0f * p.z, 2.0f * p.y) + glm::vec3(1, 2, 3);
  const std::vector<glm::vec3> placed = collect_positions(overlay->bindings, shaped);
  ASSERT_EQ(placed.size(), 1u);
  // The body doubled in size but the height stays 0.05: offsets are lengths in metres along the
  // unit normal and do not grow with the triangle.
  expect_near(placed[0], glm::vec3(1.4f, 2.0f - 0.05f, 3.6f));
}

TEST(MakeNippleOverlayMesh, CornerAndEdgeBindingsMeasureTheirOffsetAlongTheFaceNormal) {
  const std::vector<morph::Submesh> body{submesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})};
  // The first point is nearest to corner a and the second to the middle of edge ab. Both lie off
  // to the side of the triangle, so the straight distance and the height differ: for the first
  // about 0.54 against 0.2.
  const std::optional<NippleOverlayPreview> overlay =
      bind_points({{-0.3f, -0.4f, 0.2f}, {0.5f, -0.2f, -0.1f}}, body, {1});
  ASSERT_TRUE(overlay);
  ASSERT_EQ(overlay->bindings.size(), 2u);
  expect_weights(overlay->bindings[0].weights, {1, 0, 0});
  // Exact equality, on top of the tolerance above: a corner binding must have true zeros for the
  // other two corners, so that moving those corners cannot pull the weighted point along.
  EXPECT_EQ(overlay->bindings[0].weights[1], 0.0f);
  EXPECT_EQ(overlay->bindings[0].weights[2], 0.0f);
  EXPECT_NEAR(overlay->bindings[0].offset, 0.2f, 1e-7f) << "the height, not the distance to the corner";
  expect_weights(overlay->bindings[1].weights, {0.5f, 0.5f, 0});
  EXPECT_EQ(overlay->bindings[1].weights[2], 0.0f);
  // The offset is signed. This point lies behind the face, on the side away from the normal, and
  // has to come back on that side.
  EXPECT_NEAR(overlay->bindings[1].offset, -0.1f, 1e-7f);

  // placed back on the unchanged body: on the corner and the edge, at their heights
  const std::vector<glm::vec3> placed = collect_positions(overlay->bindings, positions_of(body));
  // The sideways part of the original position is not stored, so placing does not reproduce the
  // input: (-0.3, -0.4, 0.2) returns as (0, 0, 0.2).
  expect_near(placed[0], {0, 0, 0.2f});
  expect_near(placed[1], {0.5f, 0, -0.1f});
}

TEST(MakeNippleOverlayMesh, AnEqualDistanceTieGoesToTheNearerCentroid) {
  // two triangles share the corner at the origin, which is the closest point of both: the
  // same squared distance exactly. The far one comes first in the body's index list.
  const std::vector<morph::Submesh> body{
      submesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.3f, 0, 0}, {0, 0.3f, 0}}, {0, 1, 2, 0, 3, 4})};
  // The squared distance is 0.01 + 0.01 + 0.04 = 0.06 for both triangles. Their centroids lie at
  // (0.67, 0.67, 0) and (0.1, 0.1, 0), so the second one must win even though a plain first-come
  // rule would keep the first.
  const std::optional<NippleOverlayPreview> overlay = bind_points({{-0.1f, -0.1f, 0.2f}}, body, {1});
  ASSERT_TRUE(overlay);
  const OverlayBinding& binding = overlay->bindings[0];
  EXPECT_EQ((std::array<uint64_t, 3>{binding.a, binding.b, binding.c}), (std::array<uint64_t, 3>{0, 3, 4}));
  expect_weights(binding.weights, {1, 0, 0});
}

TEST(MakeNippleOverlayMesh, ADegenerateBestTriangleGivesOffsetZero) {
  // Three corners on one line span no area, so there is no normal to measure a height along.
  const std::vector<morph::Submesh> body{submesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2})};
  const std::optional<NippleOverlayPreview> overlay = bind_points({{0.5f, 0.0f, 0.3f}}, body, {1});
  ASSERT_TRUE(overlay);
  const OverlayBinding& binding = overlay->bindings[0];
  // The vertex is 0.3 above the line, yet the offset must be exactly 0: without a normal, a height
  // could not be applied again when placing.
  EXPECT_EQ(binding.offset, 0.0f);
  expect_weights(binding.weights, {0.5f, 0.5f, 0});

  // on the moved body the vertex sits on the weighted corner point
  std::vector<std::vector<glm::vec3>> shaped = positions_of(body);
  // The shift carries the halfway point between the first two corners from (0.5, 0, 0) to (0.5, 1,
  // 1), and the zero offset adds nothing to it.
  for (glm::vec3& p : shaped[0]) p += glm::vec3(0, 1, 1);
  expect_near(collect_positions(overlay->bindings, shaped)[0], {0.5f, 1, 1});
}

TEST(MakeNippleOverlayMesh, MaskedOutArmPartsAreNeverBoundTo) {
  // the body's own part lies 0.1 m below the overlay, the arm part right under it
  const std::vector<morph::Submesh> body{submesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, "body"),
                                         submesh({{0, 0, 0.099f}, {1, 0, 0.099f}, {0, 1, 0.099f}}, {0, 1, 2}, "arms")};
  // Both parts belong to the first level of detail, but the body owns just the first one, so the
  // second gets 0 although its flag is set.
  const std::vector<uint8_t> mask = overlay_bind_mask({true, true}, 1);
  EXPECT_EQ(mask, (std::vector<uint8_t>{1, 0}));
  // Both points project into the triangles, so only the heights decide: 0.001 to the arm part and
  // 0.1 to the body part. An offset of 0.1 therefore proves that the farther part was used.
  const std::optional<NippleOverlayPreview> overlay = bind_points({{0.2f, 0.2f, 0.1f}, {0.1f, 0.5f, 0.1f}}, body, mask);
  ASSERT_TRUE(overlay);
  for (const OverlayBinding& binding : overlay->bindings) {
    EXPECT_EQ(binding.submesh, 0u);
    EXPECT_NEAR(binding.offset, 0.1f, 1e-7f);
  }

  // with the arms allowed, the nearer arm part wins: the mask is what keeps them out
  const std::optional<NippleOverlayPreview> unmasked = bind_points({{0.2f, 0.2f, 0.1f}}, body, {1, 1});
  ASSERT_TRUE(unmasked);
  EXPECT_EQ(unmasked->bindings[0].submesh, 1u);
}

// One row for overlay_bind_mask. A part is marked when its flag is set and its index is below
// own_parts, and the mask is as long as the flag list, whatever own_parts says.
struct MaskCase {
  const char* name;
  std::vector<bool> first_lod;
  size_t own_parts;
  std::vector<uint8_t> mask;
};

TEST(OverlayBindMask, MarksTheShownOwnParts) {
  const MaskCase cases[] = {
      {"no arms", {true, false, true}, 3, {1, 0, 1}},
      {"arms from part 2", {true, false, true, true}, 2, {1, 0, 0, 0}},
      {"own count past the flags", {true}, 5, {1}},
      {"nothing", {}, 0, {}},
  };
  // In the second row part 2 is flagged but lies at the own count of 2, so it is left out. In the
  // third, a count of 5 over a single flag must neither lengthen the mask nor read past the flags.
  for (const MaskCase& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(overlay_bind_mask(test.first_lod, test.own_parts), test.mask);
  }
}

TEST(MakeNippleOverlayMesh, MergesTheSubmeshesAndDropsTrianglesNamingVerticesOutsideTheirOwn) {
  const std::vector<morph::Submesh> body{submesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})};
  // The first list holds one good triangle, one that names vertex 3 of a three-vertex submesh, and
  // a lone trailing index. Vertex 3 would exist after the merge, as the first vertex of the second
  // submesh, so the range has to be checked against the submesh's own count before indices are
  // shifted.
  const std::vector<morph::Submesh> overlay{
      submesh({{0.1f, 0.1f, 0.01f}, {0.2f, 0.1f, 0.01f}, {0.1f, 0.2f, 0.01f}}, {0, 1, 2, 0, 1, 3, 2}),
      submesh({{0.3f, 0.3f, 0.02f}, {0.4f, 0.3f, 0.02f}, {0.3f, 0.4f, 0.02f}}, {2, 1, 0})};
  const std::vector<OverlayUvSet> sets{uv_sets_for(3), uv_sets_for(3)};
  const std::optional<NippleOverlayPreview> merged = make_nipple_overlay_mesh("key", overlay, sets, body, std::vector<uint8_t>{1});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->body_key, "key");
  // The second submesh's indices 2, 1, 0 move up by the three vertices before them to 5, 4, 3.
  // Their order, and with it the winding, is kept.
  EXPECT_EQ(merged->indices, (std::vector<uint32_t>{0, 1, 2, 5, 4, 3}));
  ASSERT_EQ(merged->uv0.size(), 6u);
  ASSERT_EQ(merged->uv1.size(), 6u);
  // Merged vertex 4 is vertex 1 of the second submesh, so its coordinate is 1/3 and not 4/6: the
  // sets are joined in the same order as the vertices.
  EXPECT_EQ(merged->uv1[4], glm::vec2(0.0f, 1.0f / 3.0f));
  EXPECT_EQ(merged->bindings.size(), 6u);

  // only as many submeshes as texture-set pairs take part
  const std::optional<NippleOverlayPreview> first =
      make_nipple_overlay_mesh("key", overlay, std::span(sets).first(1), body, std::vector<uint8_t>{1});
  // With one set for two submeshes the second submesh is left out without an error, which leaves
  // the three vertices of the first.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bindings.size(), 3u);
}

TEST(MakeNippleOverlayMesh, GivesNothingWithoutBothTextureSetsOrWithoutTrianglesOrVertices) {
  // The index list ends in one leftover index. It must not count as a triangle or spoil the
  // binding, since the good sets further down succeed on this same body.
  const std::vector<morph::Submesh> body{submesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0})};
  const std::vector<morph::Submesh> overlay{submesh({{0.1f, 0.1f, 0.01f}, {0.2f, 0.1f, 0.01f}, {0.1f, 0.2f, 0.01f}}, {0, 1, 2})};
  const std::vector<uint8_t> mask{1};
  OverlayUvSet no_uv1 = uv_sets_for(3);
  no_uv1.uv1.reset();
  OverlayUvSet no_uv0 = uv_sets_for(3);
  no_uv0.uv0.reset();
  OverlayUvSet short_uv1 = uv_sets_for(3);
  // Leaves two coordinates for three vertices. A set that is present but too short has to be
  // refused like a missing one, or the last vertex would have no coordinate.
  short_uv1.uv1->pop_back();
  for (const OverlayUvSet& sets : {no_uv1, no_uv0, short_uv1}) {
    EXPECT_FALSE(make_nipple_overlay_mesh("key", overlay, std::span(&sets, 1), body, mask));
  }
  // The counter-check: overlay, body and mask are the ones used above, so the refusals there can
  // come only from the texture sets.
  const std::vector<OverlayUvSet> good{uv_sets_for(3)};
  EXPECT_TRUE(make_nipple_overlay_mesh("key", overlay, good, body, mask));
  EXPECT_FALSE(make_nipple_overlay_mesh("key", overlay, good, body, std::vector<uint8_t>{0})) << "no masked part";
  // A part with no entry in the mask counts as not allowed, so an empty mask leaves nothing to
  // bind to.
  EXPECT_FALSE(make_nipple_overlay_mesh("key", overlay, good, body, std::vector<uint8_t>{})) << "mask shorter than the body";
  const std::vector<morph::Submesh> outside{submesh({{0, 0, 0}, {1, 0, 0}}, {0, 1, 2})};
  EXPECT_FALSE(make_nipple_overlay_mesh("key", overlay, good, outside, mask)) << "the only triangle names a missing vertex";
  const std::vector<morph::Submesh> empty_overlay{submesh({}, {})};
  // Both sets are present and their length matches the vertex count of 0, so the refusal comes
  // from the overlay having nothing to draw.
  const std::vector<OverlayUvSet> empty_sets{uv_sets_for(0)};
  EXPECT_FALSE(make_nipple_overlay_mesh("key", empty_overlay, empty_sets, body, mask));
}

TEST(MakeNippleOverlayMesh, AVertexThatFindsNoCandidateIsAnInternalFailure) {
  const std::vector<morph::Submesh> body{submesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})};
  // Ordered comparisons with NaN are false, so no triangle can be found nearer than another for
  // this vertex. That has to raise an error and not yield a binding to an arbitrary triangle.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  try {
    (void)bind_points({{nan, 0.0f, 0.0f}}, body, {1});
    // Reached only if bind_points returns normally. An exception of another type is not caught
    // below and fails the test too.
    FAIL() << "no failure";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "candidates");
  }
}

TEST(CollectPositions, ABindingPastThePositionsIsAnInternalFailure) {
  // The fields are the submesh, the corners a, b and c, the weights and the offset. Corner c is 5
  // while only three positions exist, and its weight of 0 does not excuse it: the index itself
  // must be valid.
  const std::vector<OverlayBinding> bindings{{0, 0, 1, 5, {1, 0, 0}, 0.0f}};
  const std::vector<std::vector<glm::vec3>> positions{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  EXPECT_THROW((void)collect_positions(bindings, positions), std::logic_error);
  // Here the corners would fit, but the binding names submesh 1 and there is a single list of
  // positions.
  const std::vector<OverlayBinding> other_part{{1, 0, 1, 2, {1, 0, 0}, 0.0f}};
  EXPECT_THROW((void)collect_positions(other_part, positions), std::logic_error);
}

// [SECTION] From the overlay's glTF

// A scene of one overlay primitive per level, each with both texture sets unless told.
std::vector<uint8_t> overlay_glb(bool lod1_uv1, bool lod2_uv1) {
  testkit::GlbBuildScene scene;
  for (int lod = 1; lod <= 2; ++lod) {
    testkit::GlbBuildPrimitive primitive;
    primitive.positions = {{0.1f, 0.01f, -0.1f}, {0.2f, 0.01f, -0.1f}, {0.1f, 0.01f, -0.2f}};
    primitive.uv0 = {{0, 0}, {1, 0}, {0, 1}};
    // Each level takes its own flag, and a primitive whose flag is false is written without a
    // second texture set.
    if (lod == 1 ? lod1_uv1 : lod2_uv1) primitive.uv1 = {{0.5f, 0.5f}, {0.6f, 0.5f}, {0.5f, 0.6f}};
    primitive.indices = {0, 1, 2};
    // Positions, uv0 and indices are the same in both levels, so the name and the presence of uv1
    // are what tells them apart.
    scene.meshes.push_back({"submesh_00_LOD_" + std::to_string(lod), {primitive}});
  }
  return testkit::build_glb(scene);
}

std::optional<NippleOverlayPreview> overlay_from_glb(const std::vector<uint8_t>& bytes) {
  const auto mesh = red4::read_glb_mesh(bytes);
  // GoogleTest evaluates the streamed message only when the check fails, so error() is read only
  // when there is an error. EXPECT is followed by a return because the ASSERT macros do not work
  // in a function that returns a value.
  EXPECT_TRUE(mesh) << mesh.error().display();
  if (!mesh) return std::nullopt;
  // The same flags filter the submeshes and the texture sets. The two lists are paired by position
  // later, so filtering them differently would give a submesh another one's coordinates.
  const std::vector<bool> flags = red4::top_lod_mask(*mesh);
  const std::vector<morph::Submesh> kept = keep_first_lod_submeshes(red4::glb_submeshes(*mesh), flags);
  const std::vector<OverlayUvSet> sets = overlay_uv_sets(*mesh, flags);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(sets.size(), 1u);
  const std::vector<morph::Submesh> body{submesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})};
  return make_nipple_overlay_mesh("key", kept, sets, body, std::vector<uint8_t>{1});
}

TEST(OverlayFromGlb, AFirstLodPrimitiveWithoutTheSecondTextureSetGivesNoOverlayAndNoLogLine) {
  // The capture has to exist before the call, and it listens at trace level so that even the most
  // detailed message would be seen.
  testkit::LogCapture log("trace");
  EXPECT_FALSE(overlay_from_glb(overlay_glb(false, true)));
  EXPECT_TRUE(log.lines().empty());
  // only the first level counts
  const std::optional<NippleOverlayPreview> overlay = overlay_from_glb(overlay_glb(true, false));
  ASSERT_TRUE(overlay);
  // The coordinates come through exactly as written in the GLB. The vertical flip belongs to
  // build_nipple_preview, and flipping here as well would cancel it.
  EXPECT_EQ(overlay->uv1, (std::vector<glm::vec2>{{0.5f, 0.5f}, {0.6f, 0.5f}, {0.5f, 0.6f}}));
}

TEST(KeepFirstLodSubmeshes, KeepsFlaggedSubmeshesInOrderAndDropsThosePastTheFlags) {
  const std::vector<morph::Submesh> parts{submesh({}, {}, "a"), submesh({}, {}, "b"), submesh({}, {}, "c"),
                                          submesh({}, {}, "d")};
  // Three flags for four parts: "b" goes because its flag is false, "d" because it has no flag at
  // all.
  const std::vector<morph::Submesh> kept = keep_first_lod_submeshes(parts, {true, false, true});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "a");
  EXPECT_EQ(kept[1].name, "c");
}

// [SECTION] The preview mesh

// Two round halves of `rings` rings of `segments` quads, at x = ±0.06 m on the plane y = -0.1
// facing -y, their skin set a disc of 0.03 texture units around (0.31, 0.62) (side +1) and
// (0.69, 0.62) (side -1); the body is a grid 1 cm behind them.
struct ChestScene {
  std::vector<morph::Submesh> body;
  std::vector<morph::Submesh> overlay;
  std::vector<OverlayUvSet> sets;
};

// Indexed by slot, 0 for side +1 and 1 for side -1. The two are mirror images about u = 0.5, since
// 0.31 + 0.69 = 1.
constexpr glm::vec2 kSkinCenters[2] = {{0.31f, 0.62f}, {0.69f, 0.62f}};

ChestScene chest_scene() {
  // Each half has 1 + 12 * 24 = 289 vertices and 24 + 11 * 24 * 2 = 552 triangles, so the overlay
  // has 578 vertices in all.
  constexpr uint32_t kRings = 12, kSegments = 24;
  const float pi = std::numbers::pi_v<float>;
  ChestScene scene;
  morph::Submesh overlay = submesh({}, {}, "submesh_00_LOD_1");
  OverlayUvSet sets{std::vector<glm::vec2>(), std::vector<glm::vec2>()};
  for (int slot = 0; slot < 2; ++slot) {
    const float side = slot == 0 ? 1.0f : -1.0f;
    const auto center = static_cast<uint32_t>(overlay.positions.size());
    // Index of segment s on ring q. The modulo closes the ring: ring_vertex(1, 24) is
    // ring_vertex(1, 0), the vertex right after the centre. q must be at least 1, because q - 1 is
    // unsigned and would wrap around for the centre.
    auto ring_vertex = [&](uint32_t q, uint32_t s) { return center + 1 + (q - 1) * kSegments + s % kSegments; };
    for (uint32_t q = 0; q <= kRings; ++q) {
      const float fraction = static_cast<float>(q) / kRings;
      // Ring 0 is a single vertex. With more of them there, the index formula above would be off
      // for all later rings.
      for (uint32_t s = 0; s < (q == 0 ? 1u : kSegments); ++s) {
        const float phi = 2.0f * pi * static_cast<float>(s) / kSegments;
        const glm::vec2 direction(std::cos(phi), std::sin(phi));
        overlay.positions.push_back({side * 0.06f + 0.025f * fraction * direction.x, -0.1f, 1.3f + 0.025f * fraction * direction.y});
        sets.uv0->push_back(glm::vec2(slot == 0 ? 0.25f : 0.75f, 0.5f) + 0.2f * fraction * direction);
        sets.uv1->push_back(kSkinCenters[slot] + 0.03f * fraction * direction);
      }
    }
    // The centre fan. The angle runs from +x towards +z, so this corner order gives normals along
    // -y, the same side as the grid's triangles below.
    for (uint32_t s = 0; s < kSegments; ++s) overlay.indices.insert(overlay.indices.end(), {center, ring_vertex(1, s), ring_vertex(1, s + 1)});
    for (uint32_t q = 1; q < kRings; ++q)
      for (uint32_t s = 0; s < kSegments; ++s)
        overlay.indices.insert(overlay.indices.end(), {ring_vertex(q, s), ring_vertex(q + 1, s), ring_vertex(q + 1, s + 1),
                                                       ring_vertex(q, s), ring_vertex(q + 1, s + 1), ring_vertex(q, s + 1)});
  }
  scene.overlay.push_back(std::move(overlay));
  scene.sets.push_back(std::move(sets));

  // the chest: a 20 x 20 grid over x -0.2..0.2, z 1.1..1.5 at y = -0.09
  morph::Submesh chest = submesh({}, {}, "submesh_00_LOD_1");
  constexpr uint32_t kCells = 20;
  for (uint32_t row = 0; row <= kCells; ++row)
    for (uint32_t column = 0; column <= kCells; ++column)
      chest.positions.push_back({-0.2f + 0.4f * column / kCells, -0.09f, 1.1f + 0.4f * row / kCells});
  for (uint32_t row = 0; row < kCells; ++row) {
    for (uint32_t column = 0; column < kCells; ++column) {
      // A row has 21 vertices, one more than it has cells. The first cell is split into 0, 1, 22
      // and 0, 22, 21.
      const uint32_t v = row * (kCells + 1) + column;
      chest.indices.insert(chest.indices.end(), {v, v + 1, v + kCells + 2, v, v + kCells + 2, v + kCells + 1});
    }
  }
  scene.body.push_back(std::move(chest));
  return scene;
}

// A skin of width × height pixels whose left `u_share` of the width holds the body's texture:
// skin tone with a dark areola 1/169 to the right of each skin-set centre.
SkinImage chest_skin(uint32_t width, uint32_t height, float u_share = 1.0f) {
  SkinImage skin{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  // In a 512 pixel wide skin the radius comes to about 4.8 pixels and the shift to about 3, enough
  // to tell the painted spot from the skin-set centre.
  const float areola_offset = 1.0f / 169.0f, areola_radius = 1.6f / 169.0f;
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t column = 0; column < width; ++column) {
      // Samples at pixel centres. Row 0 is the top of the picture while v grows upwards, hence the
      // 1 -. With a width of 1024 and a share of 0.5, column 511 gives u just below 1 and column
      // 512 just above, so the right half stays plain.
      const glm::vec2 uv((column + 0.5f) / (width * u_share), 1.0f - (row + 0.5f) / height);
      float level = 190.0f;
      if (uv.x < 1.0f) {
        for (const glm::vec2 c : kSkinCenters) {
          const float r = std::hypot(uv.x - c.x - areola_offset, uv.y - c.y) / areola_radius;
          // The grey rises with the square of the distance: 70 in the middle, 100 at half the
          // radius and 190 at the rim, where it meets the surrounding tone without a step.
          if (r < 1.0f) level = std::min(level, 70.0f + 120.0f * r * r);
        }
      }
      uint8_t* pixel = skin.rgba.data() + (size_t{row} * width + column) * 4;
      pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(level);
      pixel[3] = 255;
    }
  }
  return skin;
}

NippleOverlayPreview chest_overlay(const ChestScene& scene) {
  std::optional<NippleOverlayPreview> overlay =
      make_nipple_overlay_mesh("chest", scene.overlay, scene.sets, scene.body, std::vector<uint8_t>{1});
  EXPECT_TRUE(overlay);
  // On failure the caller gets an empty preview, so the null optional is not dereferenced and the
  // test runs on to its own checks.
  return overlay ? std::move(*overlay) : NippleOverlayPreview{};
}

TEST(BuildNipplePreview, BothAmountsZeroGiveThePlacedPositionsAndTheFlippedPlacedCoordinates) {
  const ChestScene scene = chest_scene();
  NippleOverlayPreview overlay = chest_overlay(scene);
  // the chest leans back and widens: the overlay follows
  std::vector<std::vector<glm::vec3>> shaped = positions_of(scene.body);
  for (glm::vec3& p : shaped[0]) p = glm::vec3(1.1f * p.x, p.y + 0.2f * (p.z - 1.3f), p.z);
  const std::vector<glm::vec3> placed = collect_positions(overlay.bindings, shaped);
  ASSERT_EQ(placed.size(), scene.overlay[0].positions.size());

  // The second placement squeezes u by 0.5 and the flipped v by 0.8. A coordinate (0.31, 0.62) is
  // expected at (0.31, 0.38) without it and at (0.155, 0.304) with it: the flip comes first, then
  // the scale.
  const std::optional<bodies::SkinPlacement> placements[] = {std::nullopt, bodies::SkinPlacement{0.0f, 0.5f, 0.8f}};
  for (const std::optional<bodies::SkinPlacement>& placement : placements) {
    SCOPED_TRACE(placement ? "placed" : "unplaced");
    const PreviewBuffers buffers = build_nipple_preview(overlay, shaped, 0.0f, 0.0f, placement, nullptr);
    EXPECT_FALSE(buffers.bounds);
    EXPECT_EQ(buffers.indices, overlay.indices);
    ASSERT_EQ(buffers.vertices.size(), placed.size());
    for (size_t i = 0; i < placed.size(); ++i) {
      const PreviewVertex& vertex = buffers.vertices[i];
      // Exact equality on purpose: with both amounts at zero nothing may be added to the placed
      // position, not even a rounding error.
      EXPECT_EQ(vertex.pos, placed[i]);
      EXPECT_EQ(vertex.blur, 1.0f);
      EXPECT_EQ(vertex.weight, 0.0f);
      const glm::vec2 uv1 = overlay.uv1[i];
      const glm::vec2 want = placement ? glm::vec2(uv1.x * 0.5f, (1.0f - uv1.y) * 0.8f) : glm::vec2(uv1.x, 1.0f - uv1.y);
      EXPECT_NEAR(vertex.uv.x, want.x, 1e-6f);
      EXPECT_NEAR(vertex.uv.y, want.y, 1e-6f);
    }
  }
  // the placed overlay still sits 1 cm in front of the leaning chest's plane
  const glm::vec3 normal = glm::normalize(glm::vec3(0, 1, -0.2f));
  for (const glm::vec3& p : placed) EXPECT_NEAR(glm::dot(p - glm::vec3(0, -0.09f, 1.3f), normal), -0.01f, 2e-6f);
}

TEST(BuildNipplePreview, ProtrusionMovesTheOverlayOffTheChest) {
  const ChestScene scene = chest_scene();
  NippleOverlayPreview overlay = chest_overlay(scene);
  const std::vector<std::vector<glm::vec3>> positions = positions_of(scene.body);
  const PreviewBuffers flat = build_nipple_preview(overlay, positions, 0.0f, 0.0f, std::nullopt, nullptr);
  const PreviewBuffers raised = build_nipple_preview(overlay, positions, 0.0f, 1.0f, std::nullopt, nullptr);
  ASSERT_EQ(flat.vertices.size(), raised.vertices.size());
  float largest = 0.0f;
  // The shift differs from vertex to vertex, so the peak is compared. Both meshes come from the
  // same overlay, which makes vertex i the same point in each.
  for (size_t i = 0; i < flat.vertices.size(); ++i) largest = std::max(largest, glm::length(raised.vertices[i].pos - flat.vertices[i].pos));
  EXPECT_NEAR(largest, 0.0015f, 1e-4f) << "1.5 mm per unit at the nipple";
}

// The kept areolas, to the skin-set precision of the search.
void expect_painted_right_of_centres(const red4::PaintedCenters& painted) {
  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_TRUE(painted.centers[slot]);
    EXPECT_NEAR(painted.centers[slot]->x, kSkinCenters[slot].x + 1.0f / 169.0f, 0.002f);
    EXPECT_NEAR(painted.centers[slot]->y, kSkinCenters[slot].y, 0.002f);
  }
}

TEST(BuildNipplePreview, PaintedIsUnsetWithoutATextureThenFoundOnceAndKept) {
  testkit::LogCapture log("debug");
  const ChestScene scene = chest_scene();
  NippleOverlayPreview overlay = chest_overlay(scene);
  const std::vector<std::vector<glm::vec3>> positions = positions_of(scene.body);

  (void)build_nipple_preview(overlay, positions, 0.5f, 0.5f, std::nullopt, nullptr);
  // Without a texture the result must stay unset and not become an empty one, since an empty
  // result would count as final.
  EXPECT_FALSE(overlay.painted) << "searched again once a texture is there";

  const SkinImage skin = chest_skin(512, 512);
  (void)build_nipple_preview(overlay, positions, 0.5f, 0.5f, std::nullopt, &skin);
  ASSERT_TRUE(overlay.painted);
  expect_painted_right_of_centres(*overlay.painted);
  const std::vector<std::string> lines = log.messages(kNipplePreviewLogTarget);
  // One line for two calls: the call without a texture must not have logged anything.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("nipple overlay chest: painted nipples at [(0.3")) << lines[0];

  // another texture later changes nothing
  const red4::PaintedCenters kept = *overlay.painted;
  // 4 * 4 * 4 = 64 bytes, so this is a well-formed picture without any spot. A fresh search on it
  // could not give the earlier centres again.
  const SkinImage plain{4, 4, std::vector<uint8_t>(64, 200)};
  (void)build_nipple_preview(overlay, positions, 0.5f, 0.5f, std::nullopt, &plain);
  ASSERT_TRUE(overlay.painted);
  EXPECT_EQ(overlay.painted->centers, kept.centers);
  EXPECT_EQ(log.messages(kNipplePreviewLogTarget).size(), 1u);
}

TEST(BuildNipplePreview, TheSearchReadsTheBodysPartOfACombinedSkin) {
  const ChestScene scene = chest_scene();
  NippleOverlayPreview overlay = chest_overlay(scene);
  // the body's texture in the left half of an image twice as wide
  const SkinImage combined = chest_skin(1024, 512, 0.5f);
  (void)build_nipple_preview(overlay, positions_of(scene.body), 0.0f, 0.0f, bodies::SkinPlacement{0.0f, 0.5f, 1.0f}, &combined);
  ASSERT_TRUE(overlay.painted);
  // The centres are expected in the body's own texture units. Slot 0 lies near u = 0.158 in the
  // combined picture and must be reported near 0.316.
  expect_painted_right_of_centres(*overlay.painted);
}

TEST(BuildNipplePreview, ATextureThatCannotBeReadGivesEmptyPaintedKeptForGood) {
  const ChestScene scene = chest_scene();
  const std::vector<std::vector<glm::vec3>> positions = positions_of(scene.body);
  // The first picture is one byte short of the 64 it needs; the others have no width or no height.
  // None of them may be sampled.
  const SkinImage unreadable[] = {{4, 4, std::vector<uint8_t>(63, 200)}, {0, 4, {}}, {4, 0, {}}};
  const SkinImage skin = chest_skin(512, 512);
  for (const SkinImage& bad : unreadable) {
    SCOPED_TRACE(testing::Message() << bad.width << " x " << bad.height << ", " << bad.rgba.size() << " bytes");
    // A new overlay for each picture, because the result stored by one case would stop the search
    // in the next.
    NippleOverlayPreview overlay = chest_overlay(scene);
    (void)build_nipple_preview(overlay, positions, 0.0f, 0.0f, std::nullopt, &bad);
    // A set result with two empty centres means that the search took place and found nothing,
    // which is different from the unset state before any texture.
    ASSERT_TRUE(overlay.painted);
    EXPECT_FALSE(overlay.painted->centers[0]);
    EXPECT_FALSE(overlay.painted->centers[1]);
    (void)build_nipple_preview(overlay, positions, 0.0f, 0.0f, std::nullopt, &skin);
    // The second call brings a readable skin that would give both centres. They stay empty because
    // the first texture decides for good.
    EXPECT_FALSE(overlay.painted->centers[0]) << "kept empty";
    EXPECT_FALSE(overlay.painted->centers[1]);
  }
}

}  // namespace tvl::app::preview::nipple_preview_test
