// corvane-dev nipples over an overlay glTF binary and a skin PNG the test kit's builders write:
// the spots, the painted areolas, the bumps and what the effects move; usage and bad files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "run_dev.h"
#include "red4/glb/mesh.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::testkit {
namespace nipples_command_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Where the overlay's halves map onto the skin.
const glm::vec2 kSkinCenters[2] = {{0.3f, 0.6f}, {0.7f, 0.6f}};

// An overlay primitive of two round halves (6 rings of 16 segments, 2 cm across, at x = +-5 cm),
// with or without its second texture set; glTF axes.
GlbBuildPrimitive overlay_primitive(bool second_set) {
  // Each half has one centre vertex and 6 x 16 ring vertices, 97 in all, so the primitive has the
  // 194 that the command is expected to print.
  constexpr std::uint32_t kRings = 6, kSegments = 16;
  GlbBuildPrimitive primitive;
  for (int slot = 0; slot < 2; ++slot) {
    // Index of the half's first vertex, taken before any is added: 0 for the first half and 97 for
    // the second.
    const auto center = static_cast<std::uint32_t>(primitive.positions.size());
    // Index of segment s on ring q, for q from 1 up. It relies on the order in which the loop
    // below adds vertices. The remainder joins the last segment to the first: in the second half
    // ring(2, 16) is 97 + 1 + 16 + 0 = 114.
    auto ring = [&](std::uint32_t q, std::uint32_t s) { return center + 1 + (q - 1) * kSegments + s % kSegments; };
    for (std::uint32_t q = 0; q <= kRings; ++q) {
      const float fraction = static_cast<float>(q) / kRings;
      // Ring 0 is the centre, a single vertex.
      for (std::uint32_t s = 0; s < (q == 0 ? 1u : kSegments); ++s) {
        const float phi = 6.2831853f * static_cast<float>(s) / kSegments;
        const glm::vec2 direction(std::cos(phi), std::sin(phi));
        // y is the same throughout, so each half is a flat disc, and the bump normal expected
        // below is straight along -y.
        const glm::vec3 game((slot == 0 ? 0.05f : -0.05f) + 0.01f * fraction * direction.x, -0.1f, 1.3f + 0.01f * fraction * direction.y);
        primitive.positions.push_back(red4::gltf_from_game(game));
        primitive.uv0.push_back(glm::vec2(slot == 0 ? 0.25f : 0.75f, 0.5f) + 0.2f * fraction * direction);
        // The disc's 1 cm radius spans 0.02 of the skin texture, so a texture offset times 0.5
        // gives metres. The bump centres expected below follow from this.
        if (second_set) primitive.uv1.push_back(kSkinCenters[slot] + 0.02f * fraction * direction);
      }
    }
    // A fan closes the middle, then each pair of neighbouring rings is joined by two triangles per
    // segment.
    for (std::uint32_t s = 0; s < kSegments; ++s) primitive.indices.insert(primitive.indices.end(), {center, ring(1, s), ring(1, s + 1)});
    for (std::uint32_t q = 1; q < kRings; ++q)
      for (std::uint32_t s = 0; s < kSegments; ++s)
        primitive.indices.insert(primitive.indices.end(), {ring(q, s), ring(q + 1, s), ring(q + 1, s + 1), ring(q, s), ring(q + 1, s + 1), ring(q, s + 1)});
  }
  return primitive;
}

// Holds the tree together with the paths written into it, so that it lives as long as the test
// uses the files.
struct NippleFiles {
  GameTree tree{false};
  fs::path overlay, skin;
};

// The overlay (primitive 0 with both sets, primitive 1 without the second) and a 512-pixel skin
// painting its areolas 1/169 beside the mesh centres.
void write_nipple_files(NippleFiles& files) {
  // Two meshes of one primitive each, which the command numbers 0 and 1.
  GlbBuildScene scene;
  scene.meshes.push_back({std::string("nipple_LOD_1"), {overlay_primitive(true)}});
  scene.meshes.push_back({std::string("nipple_LOD_2"), {overlay_primitive(false)}});
  const auto glb = build_glb(scene);
  files.overlay = files.tree.write("nipple.glb", std::string_view(reinterpret_cast<const char*>(glb.data()), glb.size()));
  // One areola is shifted along x and the other along y, so mixing up the sides or the axes would
  // change the printed centres. At 512 pixels the shift is about 3 pixels.
  const glm::vec2 areolas[2] = {kSkinCenters[0] + glm::vec2(1.0f / 169.0f, 0.0f), kSkinCenters[1] - glm::vec2(0.0f, 1.0f / 169.0f)};
  // The generator starts from a fixed value, as the test compares the painted centres to five
  // decimals.
  const auto png = skin_texture_png(512, {210, 160, 130}, areolas, 0.011f, SampleRng(7));
  files.skin = files.tree.write("skin.png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

TEST(NipplesCommand, PrintsSpotsPaintedCentresBumpsAndWhatMoved) {
  NippleFiles files;
  write_nipple_files(files);
  const auto run = run_dev({"nipples", "--overlay", files.overlay.string(), "--skin", files.skin.string(), "--size", "2",
                                    "--protrusion", "1"});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(": 2 primitives; size 2 (areola scale 1.4), protrusion 1 (0.0015 m)\n"));
  EXPECT_THAT(run.out, HasSubstr("skin: 512 x 512 pixels\n"));
  EXPECT_THAT(run.out, HasSubstr("0 nipple_LOD_1: 194 vertices\n"));
  // Spot +1 is the half at positive x. The radius is that of the outer ring in the second texture
  // set.
  EXPECT_THAT(run.out, HasSubstr("  spot +1: 97 vertices, texture centre (0.30000, 0.60000), radius 0.02000, centre (0.0500, -0.1000, 1.3000)\n"));
  EXPECT_THAT(run.out, HasSubstr("  spot -1: 97 vertices, texture centre (0.70000, 0.60000), radius 0.02000, centre (-0.0500, -0.1000, 1.3000)\n"));
  // the areolas lie 1/169 = 0.0059 beside the mesh centres
  EXPECT_THAT(run.out, HasSubstr("  painted centre +1: (0.30596, 0.59988)\n"));
  EXPECT_THAT(run.out, HasSubstr("  painted centre -1: (0.69999, 0.59398)\n"));
  // The bump sits on the painted centre, not on the mesh centre: 0.30596 lies 0.00596 beside 0.3,
  // which is 0.00298 m on the mesh and moves x from 0.05 to 0.0530.
  EXPECT_THAT(run.out, HasSubstr("  bump: centre (0.0530, -0.1000, 1.2999), normal (0.0000, -1.0000, 0.0000), height 0.0015 m, "
                                 "radii 0.0017 to 0.0041 m\n"));
  // On this side the shift is along the other axis: 0.59398 is 0.00602 below 0.6, which takes z
  // from 1.3 to 1.2970.
  EXPECT_THAT(run.out, HasSubstr("  bump: centre (-0.0500, -0.1000, 1.2970), "));
  EXPECT_THAT(run.out, HasSubstr("1 nipple_LOD_2: 194 vertices\n  no second texture set: passes through\n"));
  // The pattern has to match the whole output, so the first group takes in all earlier lines,
  // newlines included. Both counts must be above zero.
  EXPECT_THAT(run.out, ::testing::MatchesRegex("(.|\n)*the effects move [1-9][0-9]* vertices and [1-9][0-9]* texture coordinates\n"));

  // Without a skin or a size, only the protrusion acts. The rings lie 0.02 / 6 = 0.0033 apart in
  // the texture, so ring 1 is inside 1/169 = 0.0059 and ring 2, at 0.0067, is outside: 2 x (1 +
  // 16) = 34 vertices move.
  const auto inward = run_dev({"nipples", "--overlay", files.overlay.string(), "--protrusion", "-1"});
  ASSERT_EQ(inward.status.code, 0) << inward.err;
  EXPECT_THAT(inward.out, HasSubstr("  no bumps\n"));
  // the centre and the first ring of each half lie within 1/169 of the centre
  EXPECT_THAT(inward.out, HasSubstr("the effects move 34 vertices and 0 texture coordinates\n"));
  EXPECT_EQ(inward.out.find("painted centre"), std::string::npos);
}

TEST(NipplesCommand, RefusesBadArgumentsAndFiles) {
  NippleFiles files;
  write_nipple_files(files);
  // Status 2 stands for wrong arguments, status 1 for a file that cannot be used.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"nipples"}, 2, "corvane-dev nipples: an overlay is needed\n"},
      {{"nipples", "--overlay"}, 2, "corvane-dev nipples: `--overlay` needs a value\n"},
      {{"nipples", "--overlay", files.overlay.string(), "--size", "big"}, 2, "corvane-dev nipples: `--size big` is not a number\n"},
      {{"nipples", "--overlay", files.overlay.string(), "--protrusion", "nan"}, 2,
       "corvane-dev nipples: `--protrusion nan` is not a number\n"},
      {{"nipples", "--overlay", files.overlay.string(), "--scale", "2"}, 2, "corvane-dev nipples: unknown option `--scale`\n"},
      {{"nipples", "--overlay", files.skin.string()}, 1, files.skin.string() + ": bad format: not a glTF 2.0 binary file\n"},
  };
  for (const Case& c : cases) {
    const auto run = run_dev(c.args);
    EXPECT_EQ(run.status.code, c.status) << c.err;
    // Only the start is compared, so the command may print more after the message.
    EXPECT_THAT(run.err, ::testing::StartsWith(c.err));
  }
  // The overlay given as the skin is a real file of the wrong kind. Only the path in the message
  // is checked, not the reason.
  const auto not_png = run_dev({"nipples", "--overlay", files.overlay.string(), "--skin", files.overlay.string()});
  EXPECT_EQ(not_png.status.code, 1);
  EXPECT_THAT(not_png.err, HasSubstr(files.overlay.string() + ": "));
}

}  // namespace nipples_command_test
}  // namespace tvl::testkit
