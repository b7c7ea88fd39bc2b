// The game mesh's precision: which changes lie below the 16-bit position grid of the game's
// mesh, and the leave-out rule over the sample game and the WolvenKit stand-in, whose import
// stores positions on that grid: a change below it is left out with its note (the mod build
// judges it so too), a larger one the import leaves unchanged still fails the build.
#include "red4/build/precision.h"
#include "red4/pipeline/mesh_precision.h"

#include <gtest/gtest.h>

#include "red4/glb/geometry.h"
#include "red4/glb/mesh.h"
#include "red4/pipeline/build.h"
#include "red4/pipeline/mesh.h"
#include "testkit/lib/glb_builder.h"
#include "testkit/lib/wolvenkit_control.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4::precision_test {

namespace fs = std::filesystem;
using testkit::sample_game_test::shared_game_dir;

// One triangle pair whose box is 1 m in game x, 0.5 m in game y and 2 m in game z.
testkit::GlbBuildScene grid_scene(std::vector<std::uint32_t> indices = {0, 1, 2, 0, 2, 3}) {
  testkit::GlbBuildPrimitive primitive;
  for (const glm::vec3& p : {glm::vec3(0, 0, 0), glm::vec3(1, 0, 0), glm::vec3(0, 0.5f, 2), glm::vec3(0.5f, 0.25f, 1)})
    primitive.positions.push_back(gltf_from_game(p));
  primitive.normals.assign(4, glm::vec3(0, 1, 0));
  primitive.uv0 = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.5f}};
  primitive.indices = std::move(indices);
  testkit::GlbBuildScene scene;
  scene.meshes.push_back({"body_LOD_1", {primitive}});
  return scene;
}

TEST(ChangeBelowPrecision, EveryAxisBelowItsOwnStepWithTheGamesIndicesAndTextureCoordinates) {
  const GlbMesh game = *read_glb_mesh(testkit::build_glb(grid_scene()));
  const glm::dvec3 steps = mesh_grid_steps(game);
  EXPECT_DOUBLE_EQ(steps.x, 0.5 / 32767.0);
  EXPECT_DOUBLE_EQ(steps.y, 0.25 / 32767.0);
  EXPECT_DOUBLE_EQ(steps.z, 1.0 / 32767.0);

  const auto step_x = static_cast<float>(steps.x);
  const struct {
    std::string rule;
    glm::vec3 move;  // of the inner vertex, game axes
    bool below;
  } cases[] = {
      {"nothing moved", {0, 0, 0}, true},
      {"0.9 of a step in x", {0.9f * step_x, 0, 0}, true},
      {"0.9 of a step on every axis", glm::vec3(0.9f) * glm::vec3(steps), true},
      {"a little over one step in x", {1.05f * step_x, 0, 0}, false},
      {"two steps backwards in z", {0, 0, -4.0f * step_x}, false},
      {"below x's step but above y's", {0, 0.9f * step_x, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    MorphedPositions moved{primitive_positions(game, game.primitives[0])};
    moved[0][3] += c.move;
    const GlbMesh changed = *read_glb_mesh(*write_glb_positions(game, moved));
    EXPECT_EQ(change_below_precision(game, changed), c.below);
  }

  // other texture coordinates or other triangles are a change of their own
  GlbWriteOptions uvs;
  uvs.uvs = std::vector<std::optional<std::vector<glm::vec2>>>{std::vector<glm::vec2>{{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.6f}}};
  const MorphedPositions same{primitive_positions(game, game.primitives[0])};
  EXPECT_FALSE(change_below_precision(game, *read_glb_mesh(*write_glb_geometry(game, same, uvs))));
  EXPECT_FALSE(change_below_precision(game, *read_glb_mesh(testkit::build_glb(grid_scene({0, 2, 1, 0, 3, 2})))));
}

class PrecisionRuleTest : public pipeline_test::PipelineTest {
 protected:
  PrecisionRuleTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  // The game's doll mesh moved by `steps` of its x grid step (game axes) at one vertex, as an
  // entry the build would append.
  BuildMesh moved_doll(double steps, bool must_change = true) {
    auto exported = export_mesh_cached(sample_ctx, kDoll, {});
    EXPECT_TRUE(exported.has_value());
    if (!exported) return {};
    auto game = load_exported_mesh(*exported);
    EXPECT_TRUE(game.has_value());
    MorphedPositions positions;
    for (const GlbPrimitive& primitive : game->primitives) positions.push_back(primitive_positions(*game, primitive));
    positions[0][positions[0].size() / 2].x += static_cast<float>(steps * mesh_grid_steps(*game).x);
    BuildMesh entry;
    entry.source = exported->mesh;
    entry.depot_path = std::string(kDoll);
    entry.glb = GlbSource{GlbSource::Bytes{*write_glb_positions(*game, positions)}};
    entry.must_change = must_change;
    return entry;
  }

  static constexpr std::string_view kDoll =
      "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_doll__cyberware.mesh";
  GameInstall sample;
  PipelineContext sample_ctx;
};

TEST_F(PrecisionRuleTest, AMoveBelowOneGridStepIsLeftOutWithItsNoteAndTheImportAgrees) {
  real_profile();
  const BuildMesh below = moved_doll(0.4);
  const auto note = leave_out_below_precision(sample_ctx, below, recorder());
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(*note, std::string(kDoll) + ": its change is below the game mesh's precision; left out");
  EXPECT_EQ(infos(kPrecisionLogTarget), std::vector<std::string>{*note});
  EXPECT_TRUE(warnings(kPrecisionLogTarget).empty()) << "nothing went wrong";

  // the mod build judges it the same way: built alone, nothing is left to import
  BuildRequest request;
  request.meshes = {below};
  request.target.where = ArchiveTarget::Export{tree.root() / "below.archive"};
  request.mod_name = "precision";
  auto built = build_mod(sample_ctx, request, {});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), Red4Error::unsupported("nothing to build: no mesh differs from the game's"));
  request.extra_files.push_back({"base\\precision.json", {'{', '}'}});
  built = build_mod(sample_ctx, request, {});
  ASSERT_TRUE(built.has_value()) << built.error().display();
  EXPECT_EQ(built->unchanged, std::vector<std::string>{*note});

  // an untouched entry has its own note; without must_change the rule has nothing to decide;
  // a larger move stays
  EXPECT_EQ(leave_out_below_precision(sample_ctx, moved_doll(0.0), {}),
            std::string(kDoll) + ": nothing changed it; left out");
  EXPECT_EQ(leave_out_below_precision(sample_ctx, moved_doll(0.4, false), {}), std::nullopt);
  EXPECT_EQ(leave_out_below_precision(sample_ctx, moved_doll(3.0), {}), std::nullopt);
  EXPECT_EQ(infos(kPrecisionLogTarget).size(), 2u);
}

TEST_F(PrecisionRuleTest, AMoveOfSeveralStepsIsBuiltAndFailsWhenTheImportLeavesItUnchanged) {
  real_profile();
  const BuildMesh moved = moved_doll(3.0);
  ASSERT_EQ(leave_out_below_precision(sample_ctx, moved, {}), std::nullopt);
  BuildRequest request;
  request.meshes = {moved};
  request.target.where = ArchiveTarget::Export{tree.root() / "moved.archive"};
  request.mod_name = "precision";
  auto built = build_mod(sample_ctx, request, {});
  ASSERT_TRUE(built.has_value()) << built.error().display();
  EXPECT_EQ(built->files, std::vector<std::string>{std::string(kDoll)});

  testkit::WolvenKitControl control;
  control.profile = testkit::WolvenKitProfile::Real;
  control.import_unchanged = {std::string(kDoll)};
  standin.control(control);
  request.target.where = ArchiveTarget::Export{tree.root() / "held.archive"};
  auto held = build_mod(sample_ctx, request, {});
  ASSERT_FALSE(held.has_value());
  EXPECT_NE(held.error().display().find(std::string(kDoll) + " was not modified"), std::string::npos)
      << held.error().display();
  EXPECT_FALSE(fs::exists(tree.root() / "held.archive"));
}

}  // namespace tvl::red4::precision_test
