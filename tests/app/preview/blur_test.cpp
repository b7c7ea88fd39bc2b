#include "app/render/blur.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <limits>

namespace tvl::app::preview::blur_test {

using glm::vec3;

TEST(BlurBodyKind, ThirdPieceOfTheFileName) {
  const std::pair<const char*, bool> cases[] = {
      {"base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh", true},
      {"base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh", false},
      {"t0_000_wa_base.mesh", true},
      {"t0_000_ma_base.mesh", false},
      {"t0_000_MA_base.mesh", false},
      {"a/b/t0_000_m.mesh", false},
      {"t0_000_w.mesh", true},
      {"t0_000_pmx", false},
      {"t0_000_x", true},
      {"t0_pwa.mesh", true},               // a single underscore
      {"t0_000__full.mesh", true},         // an empty third piece
      {"nounderscores", true},
      {"folder_a_b\\t0_000_ma", false},    // the file name only
  };
  for (const auto& [path, feminine] : cases) EXPECT_EQ(blur_body_kind(path), feminine) << path;
}

TEST(BlurShapes, WeightsAtTheirEdges) {
  const CrotchShape crotch{.center = {0, 0, 1}, .radii = {0.1f, 0.2f, 0.3f}};
  const ButtocksShape buttocks{.y_limit = 0.0f, .center = {0, -0.05f, 1}, .radii = {0.19f, 0.13f, 0.15f}};
  const NippleShape nipple{{0.1f, 0.2f, 1.3f}};
  const struct {
    const char* rule;
    BlurShape shape;
    vec3 p;
    float weight;
  } cases[] = {
      {"crotch centre", crotch, {0, 0, 1}, 1.0f},
      {"crotch at 70 % of the radii", crotch, {0.07f, 0, 1}, 1.0f},
      {"crotch at 70 % along z", crotch, {0, 0, 1.21f}, 1.0f},
      {"crotch at 85 %", crotch, {0, 0.17f, 1}, 0.5f},
      {"crotch surface", crotch, {0.1f, 0, 1}, 0.0f},
      {"crotch beyond", crotch, {0, 0, 2}, 0.0f},
      {"buttocks behind the limit", buttocks, {0, -0.05f, 1}, 1.0f},
      {"buttocks in front of the limit", buttocks, {0, 0.03f, 1}, 0.0f},
      {"buttocks at the limit", buttocks, {0, 0.0f, 1}, 1.0f},
      {"nipple at 2.5 cm", nipple, {0.1f, 0.225f, 1.3f}, 1.0f},
      {"nipple at 3 cm", nipple, {0.1f, 0.23f, 1.3f}, 1.0f - (0.75f - 0.65f) / 0.35f},
      {"nipple at 4 cm", nipple, {0.14f, 0.2f, 1.3f}, 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(blur_shape_weight(c.shape, c.p), c.weight, 1e-4f) << c.rule;
  EXPECT_NEAR(blur_shape_weight(nipple, {0.1f, 0.23f, 1.3f}), 0.714f, 1e-3f);
}

// A small synthetic figure 1.7 m tall: feet, the crotch landmark on the midline, a vertex
// just in front of it, buttocks behind it, a head, and the two chest points.
struct Figure {
  std::vector<morph::Submesh> submeshes;
  Figure(bool left_chest, bool right_chest) {
    morph::Submesh body;
    body.positions = {{0.1f, 0.0f, 0.0f},      // foot: lowest z
                      {0.0f, 0.02f, 0.80f},    // crotch landmark (lowest midline vertex in 0.51..1.105)
                      {0.005f, 0.0f, 0.90f},   // a higher midline vertex
                      {0.0f, 0.05f, 0.40f},    // midline but below the band
                      {0.0f, -0.03f, 0.88f},   // buttocks
                      {0.0f, 0.2f, 0.88f},     // in front, inside the buttocks ellipsoid's reach
                      {0.0f, 0.0f, 1.7f}};     // head: highest z
    if (left_chest) body.positions.push_back({0.09f, 0.12f, 1.25f});
    if (right_chest) {
      body.positions.push_back({-0.09f, 0.10f, 1.25f});
      body.positions.push_back({-0.08f, 0.12f, 1.26f});  // equal y later: this one wins
    }
    submeshes.push_back(std::move(body));
    submeshes.push_back(morph::Submesh{});  // no positions
  }
};

TEST(BlurMask, FeminineBodyGetsCrotchButtocksAndNipples) {
  const Figure f(true, true);
  const std::vector<BlurShape> shapes = blur_shapes(f.submeshes, true);
  ASSERT_EQ(shapes.size(), 4u);
  const auto& crotch = std::get<CrotchShape>(shapes[0]);
  EXPECT_NEAR(crotch.center.y, 0.02f + 0.035f, 1e-6f);
  EXPECT_NEAR(crotch.center.z, 0.85f, 1e-6f);
  EXPECT_EQ(crotch.radii, vec3(0.075f, 0.07f, 0.085f));
  const auto& buttocks = std::get<ButtocksShape>(shapes[1]);
  EXPECT_EQ(buttocks.y_limit, 0.02f);
  EXPECT_NEAR(buttocks.center.y, -0.03f, 1e-6f);
  EXPECT_NEAR(buttocks.center.z, 0.88f, 1e-6f);
  EXPECT_EQ(std::get<NippleShape>(shapes[2]).point, vec3(0.09f, 0.12f, 1.25f));
  EXPECT_EQ(std::get<NippleShape>(shapes[3]).point, vec3(-0.08f, 0.12f, 1.26f));

  const auto mask = build_blur_mask(f.submeshes, true);
  ASSERT_EQ(mask.size(), 2u);
  ASSERT_EQ(mask[0].size(), f.submeshes[0].positions.size());
  EXPECT_TRUE(mask[1].empty());
  EXPECT_EQ(mask[0][0], 0.0f);  // foot
  EXPECT_EQ(mask[0][1], 1.0f);  // crotch
  EXPECT_EQ(mask[0][4], 1.0f);  // buttocks
  EXPECT_EQ(mask[0][6], 0.0f);  // head
  EXPECT_EQ(mask[0][7], 1.0f);  // nipple
}

TEST(BlurMask, MasculineBodyGetsCrotchAndButtocksOnly) {
  const Figure f(true, true);
  const std::vector<BlurShape> shapes = blur_shapes(f.submeshes, false);
  ASSERT_EQ(shapes.size(), 2u);
  const auto& crotch = std::get<CrotchShape>(shapes[0]);
  EXPECT_NEAR(crotch.center.y, 0.07f, 1e-6f);
  EXPECT_EQ(crotch.radii, vec3(0.085f, 0.1f, 0.1f));
  EXPECT_EQ(build_blur_mask(f.submeshes, false)[0][7], 0.0f);
}

TEST(BlurMask, OneChestSideGivesOneNipple) {
  const Figure f(false, true);
  const std::vector<BlurShape> shapes = blur_shapes(f.submeshes, true);
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(std::get<NippleShape>(shapes[2]).point.x, -0.08f);
}

TEST(BlurMask, NoMidlineVertexInTheBandGivesNoBlurAtAll) {
  Figure f(true, true);
  f.submeshes[0].positions[1].x = 0.012f;  // just off the midline
  for (size_t i : {2, 4, 5}) f.submeshes[0].positions[i].x = -0.02f;
  EXPECT_TRUE(blur_shapes(f.submeshes, true).empty());
  const auto mask = build_blur_mask(f.submeshes, true);
  ASSERT_EQ(mask.size(), 2u);
  for (float v : mask[0]) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(build_blur_mask(std::vector<morph::Submesh>(3), true) == std::vector<std::vector<float>>(3));
}

TEST(BlurMask, NotANumberIsIgnored) {
  const BlurShape shapes[] = {NippleShape{{0, 0, 0}}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const vec3 positions[] = {{nan, 0, 0}, {0.03f, 0, 0}};
  const std::vector<float> values = blur_mask_for_submesh(positions, shapes);
  EXPECT_EQ(values[0], 0.0f);
  EXPECT_NEAR(values[1], 0.714f, 1e-3f);
  EXPECT_EQ(blur_mask_for_submesh(positions, {}), (std::vector<float>{0.0f, 0.0f}));
}

TEST(BlurRadius, FiveAndAHalfCentimetresAtTheBodyCentreClamped) {
  // x scaled twice as much as y on screen; 200 x 200 pixels: 100 pixels per clip unit
  const glm::mat4 squash = glm::scale(glm::mat4(1.0f), vec3(2.0f, 1.0f, 0.1f));
  // looking along +y: the side vector is x, 0.055 x 2 x 100 = 11 px
  EXPECT_NEAR(blur_radius_pixels(squash, vec3(0), vec3(0, -3, 0), 200, 200), 11.0f, 1e-3f);
  // looking along +x: the side vector is y, 5.5 px clamps to 6
  EXPECT_NEAR(blur_radius_pixels(squash, vec3(0), vec3(-3, 0, 0), 200, 200), 6.0f, 1e-4f);
  // straight down: falls back to x
  EXPECT_NEAR(blur_radius_pixels(squash, vec3(0), vec3(0, 0, 5), 200, 200), 11.0f, 1e-3f);
  // eye at the centre: no direction, also x
  EXPECT_NEAR(blur_radius_pixels(squash, vec3(0), vec3(0), 200, 200), 11.0f, 1e-3f);
  // large: clamps to 120
  const glm::mat4 zoom = glm::scale(glm::mat4(1.0f), vec3(50.0f, 50.0f, 0.1f));
  EXPECT_NEAR(blur_radius_pixels(zoom, vec3(0), vec3(0, -3, 0), 200, 200), 120.0f, 1e-4f);
}

}  // namespace tvl::app::preview::blur_test
