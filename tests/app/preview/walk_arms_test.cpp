// V's arms for the walk: their skin texture placed beside the body's in one image, their
// texture coordinates moved into it, and a body without a skin keeping none.
#include "app/bodies/walk_arms.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/bodies/body_load.h"
#include "app/settings/user_folders.h"
#include "red4/game/depot_path.h"
#include "red4/pipeline/context.h"
#include "red4/pipeline/mesh.h"
#include "red4/shared_types.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::preview::walk_arms_join_test {

// A w × h image whose every pixel holds `value` in all four bytes.
SkinImage solid_image(uint32_t width, uint32_t height, uint8_t value) {
  // Widening width to size_t first makes the whole product size_t arithmetic, not 32-bit. A 2048 ×
  // 2048 image takes 16,777,216 bytes.
  return {width, height, std::vector<uint8_t>(size_t{width} * height * 4, value)};
}

// Reads only the first of the pixel's four bytes, which is enough because solid_image gives all
// four the same value. x and y must lie inside the image, as nothing checks them here.
uint8_t pixel(const SkinImage& image, uint32_t x, uint32_t y) { return image.rgba[(size_t{y} * image.width + x) * 4]; }

// The widths add up (2048 + 1024 = 3072), the height is the larger of the two, and the area
// neither image covers must be zero.
TEST(CombineSkinImages, PutsTheArmsTopAlignedBesideTheBody) {
  const SkinImage combined = bodies::combine_skin_images(solid_image(2048, 2048, 10), solid_image(1024, 1024, 20));
  EXPECT_EQ(combined.width, 3072u);
  EXPECT_EQ(combined.height, 2048u);
  ASSERT_EQ(combined.rgba.size(), size_t{3072} * 2048 * 4);
  struct Case {
    uint32_t x, y;
    uint8_t want;
  };
  // The points sit on the edges of each area: the body's last pixel (2047, 2047), the arms' first
  // (2048, 0) and last (3071, 1023), then the empty rows that start right below them at y = 1024.
  const std::vector<Case> cases = {{0, 0, 10},    {2047, 2047, 10}, {2048, 0, 20}, {3071, 1023, 20},
                                   {2048, 1024, 0}, {3071, 2047, 0}, {2500, 1500, 0}};
  for (const Case& c : cases) EXPECT_EQ(pixel(combined, c.x, c.y), c.want) << c.x << "," << c.y;

  // a taller arm texture: the body's bottom rows stay empty
  const SkinImage tall = bodies::combine_skin_images(solid_image(2, 1, 1), solid_image(1, 3, 2));
  // Each row is 12 bytes, two body pixels and then one arm pixel. The body has a single row, so
  // the first 8 bytes of the next two rows are zero.
  EXPECT_EQ(tall.rgba, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,  //
                                             0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2,  //
                                             0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2}));
}

TEST(PlaceTextureCoordinates, WrapsThenScalesIntoTheCombinedImage) {
  // a 2048² body and a 1024² arm texture: the arms take the top half of the right third
  const float body_u = 2048.0f / 3072.0f, arm_u = 1024.0f / 3072.0f, arm_v = 1024.0f / 2048.0f;
  std::vector<glm::vec2> arms = {{0.5f, 0.5f}, {1.0f, 0.0f}, {-0.25f, 1.25f}};
  // Rewrites the vector in place: u becomes wrap(u) × arm_u + body_u, and v becomes wrap(v) ×
  // arm_v with no offset, since the arms are top-aligned.
  bodies::place_texture_coordinates(arms, body_u, arm_u, arm_v);
  // 0.5 × 1/3 + 2/3 = 5/6, and for v 0.5 × 0.5 = 0.25.
  EXPECT_NEAR(arms[0].x, 5.0f / 6.0f, 1e-6f);
  EXPECT_NEAR(arms[0].y, 0.25f, 1e-6f);
  EXPECT_NEAR(arms[1].x, body_u, 1e-6f);  // 1.0 wraps to 0.0
  EXPECT_NEAR(arms[2].x, 0.75f * arm_u + body_u, 1e-6f);  // -0.25 wraps to 0.75
  EXPECT_NEAR(arms[2].y, 0.25f * arm_v, 1e-6f);

  struct Wrap {
    float x, want;
  };
  // Exact comparison works because all these inputs and results are exact binary fractions. Whole
  // numbers, negative ones too, wrap to 0 and not to 1.
  for (const Wrap& w : std::vector<Wrap>{{1.0f, 0.0f}, {-0.25f, 0.75f}, {0.5f, 0.5f}, {2.25f, 0.25f}, {-1.0f, 0.0f}})
    EXPECT_EQ(bodies::wrap_texture_coordinate(w.x), w.want) << w.x;
}

TEST(PrepareWalkArms, ABodyWithoutSkinKeepsNoneAndItsArmsNoTextureCoordinates) {
  testkit::HeadlessApp headless;
  App& app = headless.app();
  // The body loads in background tasks, so the app must be idle before app.loaded is read.
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.loaded && app.game && app.wolvenkit_cli);
  const red4::PipelineContext context{settings::data_folder(), *app.wolvenkit_cli, *app.game};
  const red4::StatusFn quiet = [](std::string_view) {};
  auto exported = red4::export_mesh_cached(context, app.loaded->entry.depot_path, quiet);
  ASSERT_TRUE(exported.has_value()) << exported.error().display();
  auto body = bodies::loaded_body_from(app.loaded->entry, *exported);
  ASSERT_TRUE(body.has_value()) << body.error();
  // The case under test depends on this: with a skin on the body, the expectations below would not
  // apply.
  ASSERT_FALSE(body->skin.has_value());
  // Copied now because body is moved from in the call below and can't be compared afterwards.
  const std::vector<bodies::PartUvs> body_uvs = body->uvs;
  const size_t body_skins = body->skins->size();

  // The capture has to exist before the join, or the line counted at the end would be missed.
  testkit::LogCapture log("info");
  const bodies::LoadedBody joined = bodies::prepare_walk_arms(context, std::move(*body), quiet);
  ASSERT_NE(joined.walk_arms, nullptr);
  EXPECT_FALSE(joined.skin.has_value());
  EXPECT_FALSE(joined.skin_placement.has_value());
  // Arm submeshes follow the body's own in the part list, so this index splits it: below it the
  // texture coordinates must be unchanged, from it on there must be none.
  const size_t first_arm = joined.walk_arms->join.first_arm_submesh;
  ASSERT_EQ(joined.uvs.size(), joined.parts.size());
  for (size_t i = 0; i < first_arm; ++i) EXPECT_EQ(joined.uvs[i], body_uvs[i]);
  for (size_t i = first_arm; i < joined.parts.size(); ++i) EXPECT_FALSE(joined.uvs[i].has_value());
  // the arms still follow the walk
  ASSERT_TRUE(joined.skins.has_value());
  EXPECT_EQ(joined.skins->size(), joined.parts.size());
  EXPECT_GT(joined.skins->size(), body_skins);
  EXPECT_EQ(log.count(fmt::format("joined arms {} to {} ({} arm vertices on the arm holes)",
                                  joined.walk_arms->arms.set.full, joined.entry.depot_path,
                                  joined.walk_arms->join.welded_count)),
            1u);
}

}  // namespace tvl::app::preview::walk_arms_join_test
