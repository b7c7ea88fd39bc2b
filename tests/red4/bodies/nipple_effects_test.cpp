// Nipple effects: the effect amounts from slider values, the derived scales, the texture warp
// and protrusion of an overlay, the effects over a whole overlay mesh, and the nipple bumps.
#include "red4/bodies/nipple_effects.h"

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "red4/bodies/areola.h"
#include "red4/bodies/nipple_bumps.h"
#include "testkit/lib/glb_builder.h"
#include "tests/red4/bodies/overlay_fixture.h"

namespace tvl::red4 {
namespace nipple_effects_test {

using overlay_fixture::make_overlay;
using overlay_fixture::Overlay;
using overlay_fixture::OverlayOptions;

// Builds a slider that ranges from -10 to 10 and uses its id as its label. An empty effect gives a
// plain slider. The tests depend on default_value and rest being separate, because an effect
// amount is the slider's value minus its rest.
config::Slider effect_slider(std::string id, std::optional<config::Effect> effect, float default_value, float rest) {
  config::Slider slider;
  slider.id = std::move(id);
  // Copied from slider.id and not from id, which has already been moved from at this point.
  slider.label = slider.id;
  slider.min = -10.0f;
  slider.max = 10.0f;
  slider.default_value = default_value;
  slider.rest = rest;
  slider.effect = effect;
  return slider;
}

// Runs shape_nipple_overlay on the fixture's arrays and returns the new positions first, then the
// new second texture set. With the default painted argument no centre is overridden, so both spots
// keep the centres found from the mesh.
std::pair<std::vector<glm::vec3>, std::vector<glm::vec2>> shaped(const Overlay& overlay, float size, float protrusion,
                                                                 const PaintedCenters& painted = {}) {
  return shape_nipple_overlay(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, size, protrusion, painted);
}

// [SECTION] Effect amounts and scales

TEST(NippleEffectValues, TheLaterSliderDecidesAndMissingValuesCountAtTheDefault) {
  using config::Effect;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  config::Profile profile;
  // The order in this list matters: size_b comes after size_a, so size_b alone sets the size. The
  // defaults minus rest give 2.0 - 0.5 = 1.5 for the size and 1.0 - (-1.0) = 2.0 for the
  // protrusion, which is what the second and third cases expect.
  profile.slider = {effect_slider("size_a", Effect::nipple_size, 0.0f, 0.0f), effect_slider("plain", std::nullopt, 5.0f, 0.0f),
                    effect_slider("size_b", Effect::nipple_size, 2.0f, 0.5f),
                    effect_slider("push", Effect::nipple_protrusion, 1.0f, -1.0f)};
  // In the first case size_b gives 1.5 - 0.5 = 1.0 and push gives 2.0 - (-1.0) = 3.0, while the
  // 3.0 set on size_a has no influence. In the last case both effect sliders stand at their rest,
  // so the amounts are zero although the plain slider is at 9.
  struct Case {
    const char* rule;
    morph::SliderValues values;
    NippleEffects expected;
  } cases[] = {
      {"the later of two Nipple Size sliders decides", {{"size_a", 3.0f}, {"size_b", 1.5f}, {"push", 2.0f}}, {1.0f, 3.0f}},
      {"missing values count at the default, minus rest", {}, {1.5f, 2.0f}},
      {"a value that is not finite counts at the default", {{"size_b", nan}, {"push", INFINITY}}, {1.5f, 2.0f}},
      {"plain sliders are no effect", {{"plain", 9.0f}, {"size_b", 0.5f}, {"push", -1.0f}}, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) EXPECT_EQ(nipple_effect_values(profile, c.values), c.expected) << c.rule;
  // A value whose id matches no slider in the profile is ignored, so the amounts stay at zero.
  EXPECT_EQ(nipple_effect_values(config::Profile{}, {{"size_b", 4.0f}}), (NippleEffects{0.0f, 0.0f})) << "no effect sliders";
}

// The expected s grows by 0.2 for each unit of size above zero but shrinks by only 0.1 for each
// unit below: size 5 gives 2.0 and size -5 gives 0.5. At -10 s reaches 0, while the texture scale
// stops at 0.2 and the bump scale at 0.5.
TEST(NippleScales, FollowTheSizeAndProtrusion) {
  struct Case {
    float size;
    float s, texture_scale, bump_scale;
  } cases[] = {
      {0.0f, 1.0f, 1.0f, 1.0f}, {0.5f, 1.1f, 1.1f, 1.1f}, {5.0f, 2.0f, 2.0f, 2.0f},
      {-2.0f, 0.8f, 0.8f, 0.8f}, {-5.0f, 0.5f, 0.5f, 0.5f}, {-10.0f, 0.0f, 0.2f, 0.5f},
  };
  for (const Case& c : cases) {
    const NippleScales scales = nipple_scales(c.size, 1.0f);
    EXPECT_FLOAT_EQ(scales.s, c.s) << "size " << c.size;
    EXPECT_FLOAT_EQ(scales.texture_scale, c.texture_scale) << "size " << c.size;
    // The inverse comes from the limited texture scale and not from s, so it stays finite when s
    // is 0: at size -10 it is 1 / 0.2 = 5.
    EXPECT_FLOAT_EQ(scales.inverse, 1.0f / c.texture_scale) << "size " << c.size;
    EXPECT_FLOAT_EQ(scales.bump_scale, c.bump_scale) << "size " << c.size;
    EXPECT_FLOAT_EQ(scales.outer_radius, c.bump_scale / 169.0f) << "size " << c.size;
    // The inner radius keeps the ratio 0.4 to the outer one at every tested size, so the band
    // between them scales along with both.
    EXPECT_FLOAT_EQ(scales.inner_radius, c.bump_scale * 0.4f / 169.0f) << "size " << c.size;
    EXPECT_FLOAT_EQ(scales.band, scales.outer_radius - scales.inner_radius) << "size " << c.size;
  }
  // The height is 0.0015 per unit of protrusion and keeps its sign, so a negative protrusion gives
  // a negative height.
  EXPECT_FLOAT_EQ(nipple_scales(0.0f, 2.0f).height, 0.003f);
  EXPECT_FLOAT_EQ(nipple_scales(0.0f, -1.0f).height, -0.0015f);
}

// [SECTION] Normals

TEST(NippleNormals, AreAreaWeightedAndZeroWithoutDirection) {
  const std::vector<glm::vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}, {9, 9, 9}};
  // a big triangle facing +z and a small one facing +x share vertex 0; vertex 4 only in a
  // degenerate triangle, vertex 5 in none
  const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 2, 3, 4, 4, 4, 0, 1};
  // The cross products of the two real triangles are (0, 0, 1) and (1, 0, 0). Vertex 0 sums them
  // to (1, 0, 1) before normalizing, while vertices 1 and 3 belong to one triangle each. The last
  // two indices form no whole triangle and must add nothing.
  const auto normals = vertex_normals(positions, indices);
  ASSERT_EQ(normals.size(), positions.size());
  EXPECT_NEAR(glm::length(normals[0] - glm::normalize(glm::vec3(1, 0, 1))), 0.0f, 1e-6f);
  EXPECT_EQ(normals[1], glm::vec3(0, 0, 1));
  EXPECT_EQ(normals[3], glm::vec3(1, 0, 0));
  EXPECT_EQ(normals[4], glm::vec3(0.0f));
  EXPECT_EQ(normals[5], glm::vec3(0.0f));
  // Two indices make no triangle at all, yet the result still holds one entry per position, each
  // of them zero.
  EXPECT_EQ(vertex_normals(positions, std::vector<std::uint32_t>{0, 1}), std::vector<glm::vec3>(6, glm::vec3(0.0f)));

  // Vertex 4 is not part of the spot. Vertex 5 sits at the centre in the arrays below but has a
  // zero normal, so it cannot tilt the average.
  NippleSpot spot;
  spot.vertices = {0, 1, 2, 3, 5};
  spot.center = {0.0f, 0.0f, 0.0f};
  const std::vector<glm::vec3> close = {{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}, {0, 0, 0.02f}, {}, {}};
  const std::vector<glm::vec3> close_normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {}, {}};
  EXPECT_EQ(nipple_normal(spot, close, close_normals), glm::vec3(0, 0, 1)) << "vertex 3 lies 0.02 m away";
  // The two normals cancel and the others are zero, so the sum has no direction. The result is
  // then empty instead of a normalized zero vector.
  const std::vector<glm::vec3> opposed = {{0, 0, 1}, {0, 0, -1}, {0, 0, 0}, {0, 0, 0}, {}, {}};
  EXPECT_EQ(nipple_normal(spot, close, opposed), std::nullopt);
}

// [SECTION] Shaping the overlay

TEST(NippleOverlay, SizeWarpsTheSkinTextureAroundTheCentre) {
  const Overlay overlay = make_overlay();  // 10 rings: ring q lies at r = q / 10
  const auto spots = find_nipple_spots(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, {});
  ASSERT_EQ(spots.size(), 2u);
  // sampled_r is the distance from the centre at which the vertex reads the texture afterwards, as
  // a fraction of the spot's radius. For S = 2 at r = 0.7 the blend is t = (0.7 - 0.35) / 0.65 =
  // 0.538, smoothed to 0.558, which gives 0.35 + 0.5 * 0.558 = 0.629. At r = 1 the same formula
  // gives 0.5 + 0.5 = 1.
  struct Case {
    const char* rule;
    float size;
    std::uint32_t ring;
    float sampled_r;
  } cases[] = {
      {"S = 2 grows: r 0.2 samples r 0.1", 5.0f, 2, 0.1f},
      {"S = 2 blends back past 0.35", 5.0f, 7, 0.7f * 0.5f + 0.5f * (0.53846157f * 0.53846157f * (3.0f - 2.0f * 0.53846157f))},
      {"S = 0.5 shrinks: r 0.1 samples r 0.2", -5.0f, 1, 0.2f},
      {"S = 0.5 past c = 0.35 follows the quadratic", -5.0f, 6, 0.7f + 0.9230769f * 0.25f - 0.7100592f * 0.0625f},
      {"S = 1.1 at r 0.1", 0.5f, 1, 0.1f / 1.1f},
  };
  // For S = 0.5 the doubled radius reaches 0.7 at c = 0.35, and the quadratic goes on from there.
  // At r = 0.6, which is 0.25 past c, it gives 0.7 + 0.231 - 0.044 = 0.886, and at r = 1 it
  // arrives at 1, so the warp meets the unchanged texture at the rim.
  for (const Case& c : cases) {
    const auto [positions, uv1] = shaped(overlay, c.size, 0.0f);
    EXPECT_EQ(positions, overlay.positions) << c.rule << ": no protrusion moves nothing";
    for (int slot = 0; slot < 2; ++slot) {
      const std::uint32_t v = overlay.ring_vertex(overlay.centers[slot], c.ring, 3);
      // Both offsets are measured from the spot's own texture centre. Their lengths show how far
      // the sample moved, and their directions must agree because the warp is purely radial.
      const glm::vec2 d = uv1[v] - spots[slot].uv_center, d0 = overlay.uv1[v] - spots[slot].uv_center;
      EXPECT_NEAR(glm::length(d) / spots[slot].radius, c.sampled_r, 2e-5f) << c.rule;
      EXPECT_NEAR(glm::dot(glm::normalize(d), glm::normalize(d0)), 1.0f, 1e-6f) << c.rule << ": along the same direction";
      const std::uint32_t rim = overlay.ring_vertex(overlay.centers[slot], overlay.options.rings, 5);
      EXPECT_NEAR(glm::length(uv1[rim] - overlay.uv1[rim]), 0.0f, 1e-6f) << c.rule << ": r = 1 stays";
      // The centre's offset has no length and so no direction to compare, which is why it is
      // checked by distance alone.
      EXPECT_NEAR(glm::length(uv1[overlay.centers[slot]] - overlay.uv1[overlay.centers[slot]]), 0.0f, 1e-6f)
          << c.rule << ": the centre stays";
    }
  }
}

TEST(NippleOverlay, ProtrusionPushesTheCentreAlongTheNormal) {
  const Overlay overlay = make_overlay();  // uv rings every 0.002: 1/169 = 0.0059 lies between rings 2 and 3
  struct Case {
    const char* rule;
    float protrusion;
    float centre_lift;
  } cases[] = {{"protrusion 1 lifts 1.5 mm", 1.0f, 0.0015f}, {"protrusion -1 pushes inward", -1.0f, -0.0015f}};
  for (const Case& c : cases) {
    const auto [positions, uv1] = shaped(overlay, 0.0f, c.protrusion);
    EXPECT_EQ(uv1, overlay.uv1) << c.rule << ": size 0 warps nothing";
    for (int slot = 0; slot < 2; ++slot) {
      // The centre's normal points along z, so the whole lift appears in z and x must stay exactly
      // as it was.
      const std::uint32_t centre = overlay.centers[slot];
      EXPECT_FLOAT_EQ(positions[centre].z, c.centre_lift) << c.rule;
      EXPECT_EQ(positions[centre].x, overlay.positions[centre].x) << c.rule;
      const std::uint32_t inside = overlay.ring_vertex(centre, 1, 0);  // r 0.002 < 0.4/169: full height
      EXPECT_FLOAT_EQ(positions[inside].z, c.centre_lift) << c.rule;
      // Ring 2 lies at 0.004, between the inner radius 0.4/169 = 0.0024 and the outer 0.0059, so
      // it must move, but by less than the full height.
      const std::uint32_t band = overlay.ring_vertex(centre, 2, 0);  // in the band: part of it
      EXPECT_GT(std::abs(positions[band].z), 0.0f) << c.rule;
      EXPECT_LT(std::abs(positions[band].z), std::abs(c.centre_lift)) << c.rule;
      for (std::uint32_t q = 3; q <= overlay.options.rings; ++q)
        for (std::uint32_t s = 0; s < overlay.options.segments; ++s)
          EXPECT_EQ(positions[overlay.ring_vertex(centre, q, s)], overlay.positions[overlay.ring_vertex(centre, q, s)])
              << c.rule << ": ring " << q << " lies beyond 1/169";
    }
  }
  // Amounts this close to zero count as no effect: the arrays must come back exactly equal, not
  // just nearly so.
  const auto [still, still_uv1] = shaped(overlay, 5e-7f, -5e-7f);
  EXPECT_EQ(still, overlay.positions);
  EXPECT_EQ(still_uv1, overlay.uv1);
}

TEST(NippleOverlay, APaintedCentreMovesBothEffects) {
  const Overlay overlay = make_overlay();
  PaintedCenters painted;
  // Ring 5 lies 0.01 from the original centre in texture space, farther than the outer radius of
  // 0.0059. The lift therefore moves entirely to the painted centre and leaves the old centre
  // vertex at zero. Slot 1 has no painted centre and keeps its own.
  painted.centers[0] = overlay.uv1[overlay.ring_vertex(overlay.centers[0], 5, 0)];
  const auto [positions, uv1] = shaped(overlay, 0.0f, 1.0f, painted);
  EXPECT_FLOAT_EQ(positions[overlay.ring_vertex(overlay.centers[0], 5, 0)].z, 0.0015f);
  EXPECT_EQ(positions[overlay.centers[0]].z, 0.0f);
  EXPECT_FLOAT_EQ(positions[overlay.centers[1]].z, 0.0015f);
}

// [SECTION] Whole overlay meshes

struct OverlayMesh {
  GlbMesh mesh;
  std::vector<Submesh> submeshes;
  // One list per submesh, taken from the file unmorphed, as the baseline the effects start from.
  MorphedPositions positions;
};

// Primitive 0 the overlay with both sets, primitive 1 the same without the second set.
OverlayMesh overlay_mesh(const Overlay& overlay) {
  // The mesh is built as a GLB in memory and read back, so the tests work on what the real reader
  // produces.
  testkit::GlbBuildScene scene;
  testkit::GlbBuildMesh mesh;
  mesh.name = "nipple";
  for (bool second_set : {true, false}) {
    testkit::GlbBuildPrimitive primitive;
    // Positions are stored in glTF axes. glb_submeshes must return them in game axes, since the
    // tests compare them exactly with results computed from the overlay itself.
    for (glm::vec3 p : overlay.positions) primitive.positions.push_back(gltf_from_game(p));
    primitive.uv0 = overlay.uv0;
    if (second_set) primitive.uv1 = overlay.uv1;
    primitive.indices = overlay.indices;
    mesh.primitives.push_back(std::move(primitive));
  }
  scene.meshes.push_back(std::move(mesh));
  OverlayMesh out;
  auto read = read_glb_mesh(testkit::build_glb(scene));
  // This helper returns a value, so a fatal gtest assertion cannot be used here. A failed read is
  // recorded and the mesh stays empty.
  EXPECT_TRUE(read.has_value());
  if (read) out.mesh = std::move(*read);
  out.submeshes = glb_submeshes(out.mesh);
  for (const Submesh& submesh : out.submeshes) out.positions.push_back(submesh.positions);
  return out;
}

TEST(NippleOverlayMesh, ShapesSubmeshesWithBothSetsAndPassesTheOthersThrough) {
  const Overlay overlay = make_overlay();
  const OverlayMesh mesh = overlay_mesh(overlay);
  ASSERT_EQ(mesh.submeshes.size(), 2u);

  // With no skin map the centres come from the mesh alone, so the first submesh must match
  // shaped() called without painted centres.
  const ShapedOverlay both = apply_nipple_effects(mesh.mesh, mesh.submeshes, mesh.positions, 5.0f, 1.0f, nullptr);
  const auto [expected_positions, expected_uv1] = shaped(overlay, 5.0f, 1.0f);
  EXPECT_EQ(both.positions[0], expected_positions);
  EXPECT_EQ(both.positions[1], mesh.positions[1]) << "no second set: passes through";
  ASSERT_TRUE(both.uv1.has_value());
  ASSERT_EQ(both.uv1->size(), 2u);
  EXPECT_EQ((*both.uv1)[0], expected_uv1);
  // The list keeps one entry per submesh, and an empty entry marks a submesh whose second set is
  // not replaced.
  EXPECT_FALSE((*both.uv1)[1].has_value());

  const ShapedOverlay pushed = apply_nipple_effects(mesh.mesh, mesh.submeshes, mesh.positions, 0.0f, 1.0f, nullptr);
  EXPECT_FALSE(pushed.uv1.has_value()) << "no set differs from the file's";
  EXPECT_NE(pushed.positions[0], mesh.positions[0]);

  const ShapedOverlay none = apply_nipple_effects(mesh.mesh, mesh.submeshes, mesh.positions, 0.0f, 0.0f, nullptr);
  EXPECT_EQ(none.positions, mesh.positions);
  EXPECT_FALSE(none.uv1.has_value());
}

TEST(NippleOverlayMesh, TheSkinMapMovesTheCentresToThePaintedAreolas) {
  const Overlay overlay = make_overlay();
  const OverlayMesh mesh = overlay_mesh(overlay);
  // The painted spot is shifted by 1/169 of the texture along u, so its centre differs measurably
  // from the one the mesh gives.
  const glm::vec2 painted_left = overlay.options.skin_center[0] + glm::vec2(per_169(1.0), 0.0f);
  const LuminanceMap skin = overlay_fixture::skin_map(1024, 200, {{painted_left, per_169(1.5), 90}});
  const PaintedCenters painted = find_areola(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, sample_luminance_closure(skin));
  // If no areola were found, the painted and unpainted results would be the same and the
  // comparisons below would prove nothing.
  ASSERT_TRUE(painted.centers[0].has_value());
  const ShapedOverlay with_skin = apply_nipple_effects(mesh.mesh, mesh.submeshes, mesh.positions, 0.0f, 1.0f, &skin);
  EXPECT_EQ(with_skin.positions[0], shaped(overlay, 0.0f, 1.0f, painted).first);
  // Together with the equality above, this shows that the map really changed the result.
  EXPECT_NE(with_skin.positions[0], shaped(overlay, 0.0f, 1.0f).first);
}

// [SECTION] Bumps

TEST(NippleBumps, RiseOverEachSpotOnlyForOutwardProtrusion) {
  OverlayOptions options;
  options.radius = 0.04f;  // two metres of surface per texture unit
  const Overlay overlay = make_overlay(options);
  // The radii are texture distances turned into metres: 1/169 of the texture at two metres per
  // unit gives an outer radius of about 0.0118 m, and the inner one is 0.4 of that.
  const auto bumps = nipple_bumps_for_overlay(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, 0.0f, 1.0f, {});
  ASSERT_EQ(bumps.size(), 2u);
  for (int slot = 0; slot < 2; ++slot) {
    const NippleBump& bump = bumps[slot];
    EXPECT_NEAR(glm::length(bump.center - overlay.positions[overlay.centers[slot]]), 0.0f, 1e-6f);
    EXPECT_EQ(bump.normal, glm::vec3(0, 0, 1));
    EXPECT_FLOAT_EQ(bump.height, 0.0015f);
    EXPECT_NEAR(bump.outer_radius, 2.0f / 169.0f, 1e-6f);
    EXPECT_NEAR(bump.inner_radius, 0.8f / 169.0f, 1e-6f);
  }
  // Size -10 halves the radii, so 2 * 0.5 / 169 = 1/169 m. The height depends on the protrusion
  // alone: 2 * 0.0015 = 0.003.
  const auto smaller = nipple_bumps_for_overlay(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, -10.0f, 2.0f, {});
  ASSERT_EQ(smaller.size(), 2u);
  EXPECT_NEAR(smaller[0].outer_radius, 1.0f / 169.0f, 1e-6f) << "S2 = 0.5";
  EXPECT_FLOAT_EQ(smaller[0].height, 0.003f);

  EXPECT_TRUE(nipple_bumps_for_overlay(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, 0.0f, -1.0f, {}).empty());
  EXPECT_TRUE(nipple_bumps_for_overlay(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, 0.0f, 0.005f, {}).empty())
      << "7.5 micrometres is too low";
  EXPECT_TRUE(nipple_bumps_for_overlay({}, {}, {}, {}, 0.0f, 1.0f, {}).empty());
}

TEST(NippleBumps, ASpotOfFewerThanSixVerticesGetsTheFallbackScale) {
  // All three vertices belong to a single spot, so one bump is expected. They are too few to
  // measure metres per texture unit, and the constant takes the place of the measured scale.
  const std::vector<glm::vec3> positions = {{0.05f, 0, 0}, {0.06f, 0, 0}, {0.05f, 0.01f, 0}};
  const std::vector<std::uint32_t> indices = {0, 1, 2};
  const std::vector<glm::vec2> uv0 = {{0, 0}, {1, 0}, {0, 1}}, uv1 = {{0.3f, 0.3f}, {0.31f, 0.3f}, {0.3f, 0.31f}};
  const auto bumps = nipple_bumps_for_overlay(positions, indices, uv0, uv1, 0.0f, 1.0f, {});
  ASSERT_EQ(bumps.size(), 1u);
  EXPECT_FLOAT_EQ(bumps[0].outer_radius, kFallbackMetresPerTextureUnit * per_169(1.0));
  EXPECT_FLOAT_EQ(bumps[0].inner_radius, kFallbackMetresPerTextureUnit * per_169(0.4));
}

TEST(NippleBumps, FarVerticesServeWhenTooFewLieNearTheCentre) {
  // a spot whose vertices all lie more than 3 outer radii from its centre in texture space:
  // the scale comes from all of them (0.5 m per texture unit)
  OverlayOptions options;
  // With two rings over a texture radius of 0.1 the nearer ring already lies at 0.05, well past
  // three outer radii (3/169 = 0.018). The expected scale is 0.05 m / 0.1 = 0.5.
  options.rings = 2;
  options.radius = 0.05f;
  options.uv_radius = 0.1f;
  const Overlay overlay = make_overlay(options);
  const auto spots = find_nipple_spots(overlay.positions, overlay.indices, overlay.uv0, overlay.uv1, {});
  ASSERT_EQ(spots.size(), 2u);
  const auto normals = vertex_normals(overlay.positions, overlay.indices);
  const auto bump = nipple_bump(spots[0], overlay.positions, normals, overlay.uv1, per_169(1.0), per_169(0.4), 0.001f);
  ASSERT_TRUE(bump.has_value());
  EXPECT_NEAR(bump->outer_radius, 0.5f / 169.0f, 1e-6f);
  // Moving the centre metres away from the mesh leaves no vertex near enough to supply a normal,
  // and without a normal no bump is made.
  NippleSpot without_normal = spots[0];
  without_normal.center = {5.0f, 5.0f, 5.0f};
  EXPECT_FALSE(nipple_bump(without_normal, overlay.positions, normals, overlay.uv1, per_169(1.0), per_169(0.4), 0.001f));
}

}  // namespace nipple_effects_test
}  // namespace tvl::red4
