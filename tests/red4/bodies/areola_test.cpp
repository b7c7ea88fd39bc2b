// Nipple spots, the skin luminance and its sampler, and the areola search on a synthetic
// two-half overlay over synthetic skins.
#include "red4/bodies/areola.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "red4/bodies/luminance.h"
#include "red4/bodies/nipple_spots.h"
#include "tests/red4/bodies/overlay_fixture.h"

namespace tvl::red4 {
namespace areola_test {

using overlay_fixture::make_overlay;
using overlay_fixture::Overlay;
using overlay_fixture::OverlayOptions;
using overlay_fixture::skin_map;
using overlay_fixture::SkinDisc;

// Skin and areola luminance lie 110 apart, a contrast the search must accept; the faint case
// further down uses a difference of only 10.
constexpr std::uint8_t kSkin = 200;
constexpr std::uint8_t kAreola = 90;
// At 1024 pixels a side one pixel is about 0.00098 texture units, a little over two steps of the
// search grid, and the areola radius below spans about 9 pixels.
constexpr std::uint32_t kSkinSize = 1024;
// An areola of 1.5/169 texture units.
const float kAreolaRadius = per_169(1.5);

// Left at its default, painted holds no centres, so the spots come from the mesh alone; a test
// that passes centres checks how they shift a spot.
std::vector<NippleSpot> spots_of(const Overlay& overlay, const PaintedCenters& painted = {}) {
  return find_nipple_spots(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, painted);
}

// Runs the search through the same closure that LuminanceSampler.WrapsFlipsVAndTruncates compares
// with the direct call, so pixel lookup is covered there and only the search is judged here.
PaintedCenters areolas_of(const Overlay& overlay, const LuminanceMap& skin) {
  return find_areola(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, sample_luminance_closure(skin));
}

// [SECTION] Luminance

TEST(LuminanceMap, WeighsTheChannelsAndRefusesEmptyOrShortImages) {
  // Five pixels of four bytes plus one spare byte. The fourth byte of each pixel varies (9, 0,
  // 255) and must not change the result: white with a 0 there still gives 255. The spare 7 shows
  // that a longer buffer is accepted.
  const std::vector<std::uint8_t> pixels = {255, 0, 0, 9,  0, 255, 0, 9,  0, 0, 255, 9,  255, 255, 255, 0,  10, 20, 30, 255, 7};
  const auto map = luminance_map(5, 1, pixels);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->width, 5u);
  EXPECT_EQ(map->height, 1u);
  // 0.3 x 255 = 76.5, 0.59 x 255 = 150.45, 0.11 x 255 = 28.05, white 255, 3 + 11.8 + 3.3 = 18.1
  EXPECT_EQ(map->lum, (std::vector<std::uint8_t>{76, 150, 28, 255, 18}));
  // A zero side is refused on its own account, since the buffer holds more than the zero bytes
  // such an image would need.
  EXPECT_FALSE(luminance_map(0, 4, pixels).has_value());
  EXPECT_FALSE(luminance_map(4, 0, pixels).has_value());
  // 6 x 1 pixels need 24 bytes and the buffer has 21.
  EXPECT_FALSE(luminance_map(6, 1, pixels).has_value()) << "fewer bytes than 6 pixels";
}

// The row is the flipped, wrapped v times the height, truncated: v 0.1 gives 0.9 x 4 = 3.6, row 3,
// value 30. At v 0 the flip gives exactly 1, which has to wrap to row 0 instead of running past
// the last row.
TEST(LuminanceSampler, WrapsFlipsVAndTruncates) {
  // 8 x 4 pixels, each holding column + 10 x row
  LuminanceMap map{{}, 8, 4};
  // Filled row by row, so a pixel sits at row x 8 + column. With columns below 10 every value is
  // unique and a wrong result tells which pixel was read.
  for (std::uint32_t row = 0; row < 4; ++row)
    for (std::uint32_t column = 0; column < 8; ++column) map.lum.push_back(static_cast<std::uint8_t>(column + 10 * row));
  // A coordinate that is not finite has no pixel, so the expected answer is nullopt and not some
  // clamped edge value.
  const float nan = std::nanf("");
  struct Case {
    const char* rule;
    glm::vec2 uv;
    std::optional<float> expected;
  } cases[] = {
      {"u 1.25 reads as 0.25", {1.25f, 0.9f}, 2.0f},
      {"u 0.25", {0.25f, 0.9f}, 2.0f},
      {"v 0 reads the top row", {0.0f, 0.0f}, 0.0f},
      {"v 1 reads the top row", {0.0f, 1.0f}, 0.0f},
      {"v 0.75 reads row 0.25 x height", {0.0f, 0.75f}, 10.0f},
      {"v 0.1 reads row 3 (truncated 3.6)", {0.0f, 0.1f}, 30.0f},
      {"u 1 reads column 0", {1.0f, 0.9f}, 0.0f},
      {"u 0.999 reads the last column", {0.999f, 0.9f}, 7.0f},
      {"negative u wraps from the right", {-0.25f, 0.9f}, 6.0f},
      {"negative v wraps", {0.0f, -0.25f}, 10.0f},
      {"a tiny negative u stops at the last column", {-1e-9f, 0.9f}, 7.0f},
      {"u not a number", {nan, 0.5f}, std::nullopt},
      {"v infinite", {0.5f, INFINITY}, std::nullopt},
  };
  // Each case runs through both the direct call and the closure, so the two cannot drift apart.
  // For u -1e-9 the wrapped value rounds to 1.0f in float, and 1.0 x 8 would be column 8, one past
  // the end, hence the expected stop at 7.
  const LuminanceSampler sampler = sample_luminance_closure(map);
  for (const Case& c : cases) {
    EXPECT_EQ(sample_luminance(map, c.uv), c.expected) << c.rule;
    EXPECT_EQ(sampler(c.uv), c.expected) << c.rule << " (through the closure)";
  }
  // The map claims 32 pixels but holds 3. The first lookup lands on index 0 and is answered; the
  // second lands on row 3, column 7, index 31, and must give nothing instead of reading past the
  // vector.
  LuminanceMap short_map{{1, 2, 3}, 8, 4};
  EXPECT_EQ(sample_luminance(short_map, {0.0f, 0.99f}), 1.0f);
  EXPECT_EQ(sample_luminance(short_map, {0.9f, 0.1f}), std::nullopt) << "a pixel the map does not hold";
}

// [SECTION] Nipple spots

TEST(NippleSpots, EachHalfGivesOneSpotPositiveSideFirst) {
  const Overlay overlay = make_overlay();
  const auto spots = spots_of(overlay);
  ASSERT_EQ(spots.size(), 2u);
  // Slot 0 is the half with positive x and slot 1 the negative one; centers and skin_center of the
  // fixture use the same order.
  for (int slot = 0; slot < 2; ++slot) {
    const NippleSpot& spot = spots[slot];
    const std::uint32_t center = overlay.centers[slot];
    EXPECT_EQ(spot.side, slot == 0 ? 1.0f : -1.0f);
    EXPECT_NEAR(glm::length(spot.center - overlay.positions[center]), 0.0f, 1e-6f);
    // Without a painted centre the texture centre is the one the overlay was built around.
    EXPECT_NEAR(glm::length(spot.uv_center - overlay.options.skin_center[slot]), 0.0f, 1e-6f);
    EXPECT_NEAR(spot.radius, overlay.options.uv_radius, 1e-6f);
    // A half is one centre vertex followed by its rings, numbered without gaps, so the spot has to
    // list center, center + 1 and so on, in ascending order with no vertex twice.
    const std::uint32_t count = 1 + overlay.options.rings * overlay.options.segments;
    ASSERT_EQ(spot.vertices.size(), count);
    for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(spot.vertices[i], center + i);
  }
}

TEST(NippleSpots, AnOverlayWithoutAPositiveHalfGivesOneSpot) {
  OverlayOptions options;
  options.positive_half = false;
  // With one half gone the remaining spot moves up to index 0, so callers have to read side and
  // not take the index for it.
  const auto spots = spots_of(make_overlay(options));
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].side, -1.0f);
  // The positive half is still switched off here, so the overlay has no half left and the result
  // is an empty list, not an error.
  options.negative_half = false;
  EXPECT_TRUE(spots_of(make_overlay(options)).empty());
}

TEST(NippleSpots, ATriangleWithACornerOnTheMiddleBelongsToNeitherSide) {
  const std::vector<glm::vec3> positions = {{0.0f, 0, 0}, {0.1f, 0, 0}, {0.1f, 0.1f, 0}, {-0.1f, 0, 0}, {-0.1f, 0.1f, 0},
                                            {0.2f, 0, 0}};
  // Triangles 0 1 2 and 0 3 4 both touch vertex 0 at x = 0, so each is dropped from its side. Only
  // 1 5 2, with x of 0.1, 0.2 and 0.1, lies wholly on one side.
  const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 3, 4, 1, 5, 2, 1, 2};  // the last pair is no whole triangle
  EXPECT_EQ(side_triangles(positions, indices, 1.0f), (std::vector<TriangleCorners>{{1, 5, 2}}));
  EXPECT_TRUE(side_triangles(positions, indices, -1.0f).empty());
  // Index 9 is past the six positions, so the triangle must be skipped before any position is
  // looked up.
  const std::vector<std::uint32_t> past_the_end = {1, 5, 9};
  EXPECT_TRUE(side_triangles(positions, past_the_end, 1.0f).empty());
}

TEST(NippleSpots, APointIsLocatedInTheFirstTriangleHoldingIt) {
  const std::vector<glm::vec2> uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {5, 5}, {5, 5}};
  // lower and upper split the unit square along its diagonal. The corners of degenerate all lie at
  // (5, 5), so it has no area and no weights can be computed for it.
  const TriangleCorners lower = {0, 1, 2}, upper = {1, 3, 2}, degenerate = {4, 5, 4};
  struct Case {
    const char* rule;
    std::vector<TriangleCorners> triangles;
    glm::vec2 point;
    // The index counts within the list passed in, so the point on the shared edge gives 0 in
    // either order.
    std::optional<std::size_t> expected;
  } cases[] = {
      {"on the shared edge: the first listed", {lower, upper}, {0.5f, 0.5f}, 0},
      {"on the shared edge, listed the other way", {upper, lower}, {0.5f, 0.5f}, 0},
      {"inside the second only", {lower, upper}, {0.8f, 0.8f}, 1},
      {"just outside within the tolerance", {lower}, {-0.000005f, 0.5f}, 0},
      {"outside beyond the tolerance", {lower}, {-0.0001f, 0.5f}, std::nullopt},
      {"a degenerate triangle is passed over", {degenerate, lower}, {0.2f, 0.2f}, 1},
  };
  // In lower the weights are 1 - u - v, u and v, so u -0.000005 is a weight just below zero that
  // the tolerance lets through, while -0.0001 is refused.
  for (const Case& c : cases) {
    const auto found = locate_in_triangles(c.triangles, uvs, c.point);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.rule;
    // A case that expects no triangle ends here; the checks below would dereference an empty
    // optional.
    if (!found) continue;
    EXPECT_EQ(found->triangle, *c.expected) << c.rule;
    EXPECT_NEAR(found->weights[0] + found->weights[1] + found->weights[2], 1.0f, 1e-6f) << c.rule;
  }
  // Weights follow the order of the corners: for (0.25, 0.5) they are 1 - 0.25 - 0.5 = 0.25, then
  // u = 0.25, then v = 0.5.
  const auto weights = locate_in_triangles(std::vector<TriangleCorners>{lower}, uvs, {0.25f, 0.5f});
  ASSERT_TRUE(weights.has_value());
  EXPECT_FLOAT_EQ(weights->weights[0], 0.25f);
  EXPECT_FLOAT_EQ(weights->weights[1], 0.25f);
  EXPECT_FLOAT_EQ(weights->weights[2], 0.5f);
}

TEST(NippleSpots, APaintedCentreOnTheHalfMovesTheSpotThere) {
  const Overlay overlay = make_overlay();
  PaintedCenters painted;
  const glm::vec2 on_half = overlay.options.skin_center[0] + glm::vec2(0.01f, 0.0f);
  painted.centers[0] = on_half;
  // A painted centre that no triangle of its half holds is ignored, and that spot keeps its mesh
  // centre; the other slot is not affected.
  painted.centers[1] = glm::vec2(0.1f, 0.1f);  // far off the negative half
  const auto spots = spots_of(overlay, painted);
  ASSERT_EQ(spots.size(), 2u);
  EXPECT_EQ(spots[0].uv_center, on_half);
  // half the uv radius from the centre is half the surface radius (0.01 m) along x
  EXPECT_NEAR(spots[0].center.x, 0.05f + 0.01f, 1e-6f);
  // The radius is measured again from the moved centre: the far rim is now 0.02 + 0.01 = 0.03
  // texture units away.
  EXPECT_NEAR(spots[0].radius, 0.03f, 1e-6f);
  EXPECT_NEAR(glm::length(spots[1].uv_center - overlay.options.skin_center[1]), 0.0f, 1e-6f);
  EXPECT_NEAR(spots[1].center.x, -0.05f, 1e-6f);
}

// [SECTION] Areola search

TEST(SampleDisc, KeepsTheGridPointsWithinTheRadiusThatTheSamplerAnswers) {
  const glm::vec2 center(0.5f, 0.5f);
  const LuminanceSampler everywhere = [](glm::vec2) { return std::optional<float>(1.0f); };
  const LuminanceSampler left_only = [&](glm::vec2 uv) { return uv.x <= center.x ? std::optional<float>(1.0f) : std::nullopt; };
  // A radius of two steps holds 13 grid points: 5 in the middle column, 3 in each column one step
  // off and 1 in each column two steps off.
  EXPECT_EQ(sample_disc(center, 2.0f * kAreolaGridStep, everywhere).size(), 13u);
  // The sampler refuses everything right of the centre, which leaves 5 + 3 + 1 = 9 points; the
  // middle column itself still counts.
  EXPECT_EQ(sample_disc(center, 2.0f * kAreolaGridStep, left_only).size(), 9u);
  // Radius 0 still keeps the centre point, whereas a radius that is negative or not a number gives
  // no samples at all.
  EXPECT_EQ(sample_disc(center, 0.0f, everywhere).size(), 1u);
  EXPECT_TRUE(sample_disc(center, std::nanf(""), everywhere).empty());
  EXPECT_TRUE(sample_disc(center, -1.0f, everywhere).empty());
  const auto samples = sample_disc(center, 2.0f * kAreolaGridStep, everywhere);
  EXPECT_EQ(samples.front().position, center - glm::vec2(2.0f * kAreolaGridStep, 0.0f)) << "x outer, y inner";
  EXPECT_NEAR(samples.front().distance, 2.0f * kAreolaGridStep, 2e-9f);
}

TEST(AreolaSearch, TextureConstantsAreTheFractionsOf169) {
  // the f32 nearest each fraction, not the fraction's numerator times the f32 of 1/169
  EXPECT_EQ(kAreolaGridStep, 0.0004437869939f);
  // In units of 1/169 the step is 0.075, the search radius 4, the inner radius 3 and the
  // acceptance distance 2. The comparisons are exact, so a constant that is off by one float step
  // fails.
  EXPECT_EQ(kAreolaSearchRadius, 0.02366863936f);
  EXPECT_EQ(kAreolaInnerRadius, 0.01775147952f);
  EXPECT_EQ(kAreolaAcceptance, 0.01183431968f);
  EXPECT_EQ(per_169(1.0), 1.0f / 169.0f);
}

TEST(AreolaSearch, FindsADarkDiscNearTheMeshCentreAndRejectsOneTooFar) {
  const Overlay overlay = make_overlay();
  const glm::vec2 origin = overlay.options.skin_center[0];
  struct Case {
    const char* rule;
    // The limit is 2/169 from the mesh centre. The diagonal offset has length 1.06 x 1.414 = 1.5
    // and passes; 3/169 is refused although that centre still lies within the search radius of
    // 4/169.
    glm::vec2 offset;  // of the painted areola from the mesh-only centre
    bool accepted;
  } cases[] = {
      {"on the mesh centre", {0.0f, 0.0f}, true},
      {"1/169 away", {per_169(1.0), 0.0f}, true},
      {"1.5/169 away diagonally", {per_169(1.06), per_169(-1.06)}, true},
      {"3/169 away", {0.0f, per_169(3.0)}, false},
  };
  for (const Case& c : cases) {
    const glm::vec2 painted = origin + c.offset;
    const LuminanceMap skin = skin_map(kSkinSize, kSkin, {{painted, kAreolaRadius, kAreola}});
    const PaintedCenters found = areolas_of(overlay, skin);
    EXPECT_FALSE(found.centers[1].has_value()) << c.rule << ": nothing painted on the other side";
    // This has to stop the test on a mismatch, because the next check dereferences the centre
    // whenever the case expects one.
    ASSERT_EQ(found.centers[0].has_value(), c.accepted) << c.rule;
    if (c.accepted) {
      // The centre found may be off by less than one skin pixel.
      EXPECT_LT(glm::length(*found.centers[0] - painted), 1.0f / kSkinSize) << c.rule;
    }
  }
}

TEST(AreolaSearch, FindsBothSidesAndNothingOnAUniformOrFaintSkin) {
  const Overlay overlay = make_overlay();
  // Both shifts, about 0.0045 and 0.003 long, stay below the acceptance distance of 0.0118, so
  // each side must follow its own disc.
  const glm::vec2 left = overlay.options.skin_center[0] + glm::vec2(0.004f, 0.002f);
  const glm::vec2 right = overlay.options.skin_center[1] + glm::vec2(-0.003f, 0.0f);
  const PaintedCenters both =
      areolas_of(overlay, skin_map(kSkinSize, kSkin, {{left, kAreolaRadius, kAreola}, {right, kAreolaRadius, kAreola}}));
  ASSERT_TRUE(both.centers[0].has_value());
  ASSERT_TRUE(both.centers[1].has_value());
  EXPECT_LT(glm::length(*both.centers[0] - left), 1.0f / kSkinSize);
  EXPECT_LT(glm::length(*both.centers[1] - right), 1.0f / kSkinSize);

  // With no disc painted every sample is equal, so there is no dark region to centre on and both
  // sides stay empty.
  const PaintedCenters uniform = areolas_of(overlay, skin_map(256, kSkin, {}));
  EXPECT_FALSE(uniform.centers[0].has_value());
  EXPECT_FALSE(uniform.centers[1].has_value());
  // a contrast of 10 is too faint to be an areola
  const PaintedCenters faint = areolas_of(overlay, skin_map(kSkinSize, kSkin, {{left, kAreolaRadius, kSkin - 10}}));
  EXPECT_FALSE(faint.centers[0].has_value());
  // a sampler that never answers, and none at all
  const LuminanceSampler silent = [](glm::vec2) { return std::optional<float>(); };
  EXPECT_FALSE(find_areola(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, silent).centers[0].has_value());
  EXPECT_FALSE(find_areola(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, {}).centers[0].has_value());
}

TEST(AreolaSearch, LuminanceThatIsNotANumberSortsLastAndFindsNothing) {
  const Overlay overlay = make_overlay();
  // This sampler does answer, unlike the silent one above, so its samples reach the sort. A value
  // that is not a number compares false with everything, and a plain less-than would then be no
  // valid sort order.
  const LuminanceSampler broken = [](glm::vec2) { return std::optional<float>(std::nanf("")); };
  const PaintedCenters found = find_areola(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, broken);
  EXPECT_FALSE(found.centers[0].has_value());
  EXPECT_FALSE(found.centers[1].has_value());
}

}  // namespace areola_test
}  // namespace tvl::red4
