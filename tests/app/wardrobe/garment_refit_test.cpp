// The showcase's garment: the least first-level-of-detail vertex count and height on small
// glTF fixtures at and just below each limit, the refit, and the preview buffers of every
// submesh.
#include "app/wardrobe/garment_refit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "red4/glb/mesh.h"
#include "testkit/lib/body_fixture.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/glb_builder.h"

namespace tvl::app::wardrobe::garment_refit_test {

namespace fs = std::filesystem;


class ShowcaseGarment : public ::testing::Test {
 protected:
  // `bottom` 0 keeps the height exact in f32.
  red4::GarmentFile garment(std::size_t vertices, float height, float bottom = 0.0f) {
    const std::vector<uint8_t> bytes = testkit::showcase_sheet_glb(vertices, bottom, height);
    const fs::path glb = scratch_.write(fmt::format("sheet_{}_{}.glb", vertices, height),
                                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return {"base\\characters\\garment\\test\\t1_001_pwa_sheet.mesh", fs::path(glb).replace_extension("mesh"), glb};
  }
  testkit::TempFolder scratch_;
};

TEST_F(ShowcaseGarment, LimitsOfVerticesAndHeightPassWhenEqual) {
  const struct {
    std::size_t vertices;
    float height;
    bool shown;
  } cases[] = {
      {4000, 0.2f, true},    // exactly at both limits
      {3999, 0.2f, false},   // one first-LOD vertex short (the LOD_2 vertices never count)
      {4000, 0.19f, false},  // 1 cm too low (the LOD_2 copy is 3 m tall)
      {6000, 0.5f, true},
  };
  for (const auto& c : cases) {
    const auto shown = refit_showcase_garment(garment(c.vertices, c.height), nullptr, {}, kShowcaseMinVertices,
                                              kShowcaseMinHeight);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    EXPECT_EQ(shown->has_value(), c.shown) << c.vertices << " vertices, " << c.height << " m";
    if (!*shown) continue;
    // every submesh, the LOD_2 copy included, unrefit without a target
    EXPECT_EQ((*shown)->vertices.size(), c.vertices + 3003);
    EXPECT_EQ((*shown)->vertices[0].pos, glm::vec3(-0.25f, -0.3f, 0.0f));
  }
}

TEST_F(ShowcaseGarment, WithATargetTheBuffersHoldTheRefitPositions) {
  const auto base = testkit::join_submeshes(testkit::make_body_fixture(testkit::FixtureDetail::small));
  const auto shaped = testkit::join_submeshes(
      testkit::make_body_fixture(testkit::FixtureDetail::small, testkit::BodyShape{0.2f, 0.2f, 0.2f}));
  const auto target = refit::build_refit_target(base.positions, shaped.positions, base.indices);
  ASSERT_TRUE(target.has_value());
  const red4::GarmentFile file = garment(4000, 0.3f, 1.2f);
  const auto plain = refit_showcase_garment(file, nullptr, {}, kShowcaseMinVertices, kShowcaseMinHeight);
  const auto refit = refit_showcase_garment(file, &*target, {}, kShowcaseMinVertices, kShowcaseMinHeight);
  ASSERT_TRUE(plain.has_value() && plain->has_value());
  ASSERT_TRUE(refit.has_value() && refit->has_value());
  ASSERT_EQ((*refit)->vertices.size(), (*plain)->vertices.size());
  float moved = 0.0f;
  for (std::size_t v = 0; v < 4000; ++v)
    moved = std::max(moved, glm::length((*refit)->vertices[v].pos - (*plain)->vertices[v].pos));
  EXPECT_GT(moved, 0.001f);
  EXPECT_EQ((*refit)->indices, (*plain)->indices);
}

TEST_F(ShowcaseGarment, AnUnreadableGarmentIsAnError) {
  red4::GarmentFile file = garment(4000, 0.2f);
  file.glb = scratch_.write("broken.glb", "not a glTF");
  const auto shown = refit_showcase_garment(file, nullptr, {}, kShowcaseMinVertices, kShowcaseMinHeight);
  ASSERT_FALSE(shown.has_value());
  EXPECT_FALSE(shown.error().empty());
}

}  // namespace tvl::app::wardrobe::garment_refit_test
