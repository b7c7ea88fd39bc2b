// Female V's first-person meshes: the paths, the seam rule on small meshes, and over the
// sample game the pairing (LOD 1 or unnumbered only), what moves and is written, male V's
// arms, and a failed overlay.
#include "red4/bodies/first_person.h"

#include <set>

#include <gtest/gtest.h>

#include "red4/bodies/companions.h"
#include "red4/pipeline/mesh.h"
#include "testkit/lib/glb_builder.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4 {
namespace first_person_test {

using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

// Ends in a backslash, so a file name can be appended directly.
constexpr std::string_view kFpp = "base\\characters\\common\\player_base_bodies\\player_female_average\\fpp\\";

TEST(FirstPersonPaths, OnlyFemaleArmsHaveThem) {
  // The paths are derived from the path of the full arms, not from the body, so the body's arms
  // are looked up first.
  const auto female = first_person_paths(arms_for_body(GAME_BODIES[0].depot_path)->full);
  ASSERT_TRUE(female.has_value());
  EXPECT_EQ(*female, (FirstPersonPaths{std::string(kFpp) + "a0_000_pwa_fpp__full_l.mesh",
                                       std::string(kFpp) + "a0_000_pwa_fpp__full_r.mesh",
                                       std::string(kFpp) + "t0_000_pwa_fpp__torso.mesh"}));
  // Male V does have arms, since the lookup is dereferenced here, but they lead to no first-person
  // meshes. An empty path is answered in the same way.
  EXPECT_FALSE(first_person_paths(arms_for_body(GAME_BODIES[3].depot_path)->full).has_value());
  EXPECT_FALSE(first_person_paths("").has_value());
}

// [the seam, on small meshes]

// A one-triangle mesh (game axes) read back as a GlbMesh.
GlbMesh triangle_mesh(const std::vector<glm::vec3>& corners) {
  // The triangle goes through a real GLB so that the piece is built by the same reader as a game
  // mesh.
  testkit::GlbBuildScene scene;
  testkit::GlbBuildMesh mesh;
  mesh.name = "piece";
  testkit::GlbBuildPrimitive primitive;
  // The builder takes glTF axes and glb_submeshes gives game axes back. Without this conversion
  // the corners would come back rotated, and the exact comparisons in the seam tests would fail.
  for (glm::vec3 p : corners) primitive.positions.push_back(gltf_from_game(p));
  primitive.indices = {0, 1, 2};
  mesh.primitives.push_back(std::move(primitive));
  scene.meshes.push_back(std::move(mesh));
  auto read = read_glb_mesh(testkit::build_glb(scene));
  EXPECT_TRUE(read.has_value());
  return read ? std::move(*read) : GlbMesh{};
}

// Builds a piece with no vertex pairs, so no shaped body can move it and whatever changes comes
// from the seam rule.
FirstPersonPiece piece_of(std::string name, const std::vector<glm::vec3>& corners) {
  FirstPersonPiece piece;
  // The paths are only labels that reappear in the outputs; no files exist there. The first is the
  // depot path, the second becomes the output's source.
  piece.file = ExportedMesh{std::string(kFpp) + name, "/cache/" + name, "/cache/" + name + ".glb"};
  piece.mesh = triangle_mesh(corners);
  piece.submeshes = glb_submeshes(piece.mesh);
  return piece;
}

TEST(FitFirstPersonMeshes, ATorsoVertexCloserThanATenthOfAMillimetreTakesTheArmsPosition) {
  const std::vector<glm::vec3> arm = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}};
  const struct {
    std::string rule;
    // The distance in metres between the torso's first corner and the left arm's corner at the
    // origin. The limit of 0.0001 is exclusive, so a gap of exactly that much stays open.
    float gap;
    bool snapped;
  } cases[] = {
      {"0.09 mm snaps, and the unshaped torso is written", 0.00009f, true},
      {"exactly 0.1 mm does not", 0.0001f, false},
      {"0.2 mm does not", 0.0002f, false},
  };
  // Empty lists serve as both game and shaped positions, because pieces without pairs look nothing
  // up in them.
  const MorphedPositions none;
  for (const auto& c : cases) {
    // The right arm stands metres away and the torso's other corners lie 0.1 m from the left arm,
    // so corner 0 is the only one that can snap.
    FirstPersonMeshes meshes{piece_of("left.mesh", arm), piece_of("right.mesh", {{5, 5, 5}, {5.1f, 5, 5}, {5, 5.1f, 5}}),
                             piece_of("torso.mesh", {{0, 0, -c.gap}, {0, 0, -0.1f}, {0, 0.1f, -0.1f}}), std::nullopt,
                             std::nullopt};
    auto fit = fit_first_person_meshes(meshes, {none, none}, {none, none}, {none, none}, 0.0f, 0.0f);
    ASSERT_TRUE(fit.has_value()) << c.rule << ": " << fit.error().debug();
    // torso, left, right
    ASSERT_EQ(fit->positions.size(), 3u) << c.rule;
    ASSERT_EQ(fit->submeshes.size(), 3u) << c.rule;
    // The submeshes keep the positions of the file, and only `positions` holds the result, so a
    // caller can still compare the two.
    EXPECT_EQ(fit->submeshes[0].positions, meshes.torso.submeshes[0].positions) << c.rule;
    const glm::vec3 seam = fit->positions[0][0];
    if (c.snapped) {
      // Compared exactly: the torso takes the arm's position as it is, not a point between the
      // two, which leaves no gap at all.
      EXPECT_EQ(seam, glm::vec3(0, 0, 0)) << c.rule;
      // The arms did not move, so they are not written. The snap alone is enough to make the torso
      // a changed mesh.
      ASSERT_EQ(fit->outputs.size(), 1u) << c.rule;
      EXPECT_EQ(fit->outputs[0].depot_path, std::string(kFpp) + "torso.mesh");
      EXPECT_EQ(fit->outputs[0].source, "/cache/torso.mesh");
      EXPECT_TRUE(fit->outputs[0].must_change);
    } else {
      EXPECT_EQ(seam, meshes.torso.submeshes[0].positions[0]) << c.rule;
      EXPECT_TRUE(fit->outputs.empty()) << c.rule;
    }
  }
}

TEST(FitFirstPersonMeshes, ArmsWithoutVerticesSnapNothing) {
  // The torso's corner lies 0.05 mm from a corner of both arms, well within reach of the snap, so
  // it would move if the arms still had vertices.
  FirstPersonMeshes meshes{piece_of("left.mesh", {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}}),
                           piece_of("right.mesh", {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}}),
                           piece_of("torso.mesh", {{0, 0, -0.00005f}, {0, 0, -0.1f}, {0, 0.1f, -0.1f}}), std::nullopt,
                           std::nullopt};
  // Removing the submeshes while the meshes stay shows that the seam looks for arm vertices in the
  // submeshes. With none to find, the torso must keep its position instead of taking one from an
  // empty search.
  meshes.left.submeshes.clear();
  meshes.right.submeshes.clear();
  const MorphedPositions none;
  auto fit = fit_first_person_meshes(meshes, {none, none}, {none, none}, {none, none}, 0.0f, 0.0f);
  ASSERT_TRUE(fit.has_value());
  EXPECT_TRUE(fit->outputs.empty());
  EXPECT_EQ(fit->positions[0][0], glm::vec3(0, 0, -0.00005f));
}

// [over the sample game]

class SampleFirstPersonTest : public pipeline_test::PipelineTest {
 protected:
  SampleFirstPersonTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  // The export goes through the cache, so calling this also prepares a path for later use; the
  // test with the failing overlay depends on that.
  GlbMesh game_mesh(std::string_view depot_path) {
    auto exported = export_mesh_cached(sample_ctx, depot_path, {});
    EXPECT_TRUE(exported.has_value()) << depot_path << ": " << (exported ? "" : exported.error().debug());
    auto mesh = exported ? load_exported_mesh(*exported) : Red4Result<GlbMesh>(std::unexpected(exported.error()));
    EXPECT_TRUE(mesh.has_value());
    return mesh ? std::move(*mesh) : GlbMesh{};
  }

  // Nothing comes back both when shaping fails and when the body has no arms. A failure is
  // recorded here, and the callers assert that there is a value.
  std::optional<ShapedArms> arms(std::string_view body_path, const GlbMesh& body) {
    auto shaped = shape_arms(sample_ctx, body_path, glb_submeshes(body), recorder());
    EXPECT_TRUE(shaped.has_value());
    return shaped ? std::move(*shaped) : std::nullopt;
  }

  GameInstall sample;
  PipelineContext sample_ctx;
};

// Scales about the origin. Using one factor for arms and body keeps vertices that coincide in the
// game together after shaping, so the shaped test can't open a seam of its own making.
MorphedPositions positions_of(std::span<const Submesh> submeshes, float scale) {
  MorphedPositions positions;
  for (const Submesh& s : submeshes) {
    positions.push_back(s.positions);
    for (glm::vec3& p : positions.back()) p *= scale;
  }
  return positions;
}

TEST_F(SampleFirstPersonTest, MaleVHasNoneAndExportsNothing) {
  const GlbMesh male = game_mesh(GAME_BODIES[3].depot_path);
  // The arms must exist, or the empty result below could come from their absence and not from the
  // missing first-person paths.
  const auto male_arms = arms(GAME_BODIES[3].depot_path, male);
  ASSERT_TRUE(male_arms.has_value());
  // Read after the body and the arms were exported, so an export started by the preparation would
  // show up.
  const std::size_t runs = standin.runs();
  auto prepared = prepare_first_person_meshes(sample_ctx, *male_arms, male, recorder());
  ASSERT_TRUE(prepared.has_value());
  EXPECT_FALSE(prepared->has_value());
  EXPECT_EQ(standin.runs(), runs);
}

TEST_F(SampleFirstPersonTest, FemaleVsMeshesPairFollowTheShapedBodyAndCloseTheSeam) {
  const GlbMesh body = game_mesh(GAME_BODIES[0].depot_path);
  const auto female_arms = arms(GAME_BODIES[0].depot_path, body);
  ASSERT_TRUE(female_arms.has_value());
  auto prepared = prepare_first_person_meshes(sample_ctx, *female_arms, body, recorder());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
  ASSERT_TRUE(prepared->has_value());
  const FirstPersonMeshes& meshes = **prepared;
  EXPECT_EQ(meshes.torso.file.depot_path, std::string(kFpp) + "t0_000_pwa_fpp__torso.mesh");
  ASSERT_TRUE(meshes.overlay.has_value());
  EXPECT_EQ(meshes.overlay->file.depot_path, std::string(kFpp) + "i0_000_pwa_fpp__nipple.mesh");
  ASSERT_TRUE(meshes.overlay_skin.has_value()) << "the torso's skin";

  // arm primitives of LOD 1 pair with the piece's of the same name; the LOD-2 one, whose name a
  // piece primitive shares too, gets no pair
  for (const FirstPersonPiece* piece : {&meshes.left, &meshes.right}) {
    ASSERT_FALSE(piece->pairs.empty());
    std::set<std::uint32_t> paired;
    for (const TwinPair& pair : piece->pairs) {
      // Collects the piece primitives that got at least one pair; how many vertices each one
      // paired doesn't matter.
      paired.insert(pair.twin_submesh);
      EXPECT_EQ(pair.twin_submesh, pair.body_submesh) << "equal to the piece, primitive for primitive";
    }
    bool saw_lod2 = false;
    for (std::uint32_t p = 0; p < piece->mesh.primitives.size(); ++p) {
      const auto lod = submesh_lod(piece->mesh.primitives[p].name);
      if (lod == 2u) saw_lod2 = true;
      // Expects a pair for LOD 1 and for names without a LOD, and none for other levels. The set
      // holds a number at most once, so the count is 0 or 1 however many vertices paired.
      EXPECT_EQ(paired.count(p), lod && *lod != 1 ? 0u : 1u) << piece->mesh.primitives[p].name;
    }
    // Makes sure the sample has a LOD 2 primitive, since without one the exclusion above would
    // pass untested.
    EXPECT_TRUE(saw_lod2);
  }
  ASSERT_FALSE(meshes.torso.pairs.empty()) << "the torso pairs through v + 1";

  // The mask has one entry per primitive of the torso and both arms. The overlay is not part of
  // it.
  const std::vector<std::uint8_t> mask = first_person_lod_mask(meshes);
  EXPECT_EQ(mask.size(), meshes.torso.mesh.primitives.size() + meshes.left.mesh.primitives.size() +
                             meshes.right.mesh.primitives.size());

  // unshaped: the arm holes lie on the arms' vertices exactly, so nothing moves
  const std::vector<Submesh> body_parts = glb_submeshes(body);
  const MorphedPositions full_game = positions_of(female_arms->arms.full_submeshes, 1.0f);
  const MorphedPositions left_game = arm_piece_positions(*female_arms, full_game, true);
  const MorphedPositions right_game = arm_piece_positions(*female_arms, full_game, false);
  const MorphedPositions body_game = positions_of(body_parts, 1.0f);
  // Each pair of lists is the game's positions followed by the shaped ones. Passing the same list
  // twice means no movement, so an output here could only come from the seam.
  auto still = fit_first_person_meshes(meshes, {left_game, left_game}, {right_game, right_game}, {body_game, body_game},
                                       0.0f, 0.0f);
  ASSERT_TRUE(still.has_value()) << still.error().debug();
  EXPECT_TRUE(still->outputs.empty());

  // shaped: all four written, the torso's seam on the fitted arms
  const MorphedPositions full_shaped = positions_of(female_arms->arms.full_submeshes, 1.02f);
  const MorphedPositions left_shaped = arm_piece_positions(*female_arms, full_shaped, true);
  const MorphedPositions right_shaped = arm_piece_positions(*female_arms, full_shaped, false);
  const MorphedPositions body_shaped = positions_of(body_parts, 1.02f);
  auto fit = fit_first_person_meshes(meshes, {left_game, left_shaped}, {right_game, right_shaped},
                                     {body_game, body_shaped}, 0.0f, 0.0f);
  ASSERT_TRUE(fit.has_value()) << fit.error().debug();
  std::vector<std::string> written;
  for (const MeshOutput& output : fit->outputs) written.push_back(output.depot_path);
  // The outputs come as left, right, torso, overlay, while `positions` and `submeshes` start with
  // the torso, so an index into one must not be used for the other.
  EXPECT_EQ(written, (std::vector<std::string>{std::string(kFpp) + "a0_000_pwa_fpp__full_l.mesh",
                                               std::string(kFpp) + "a0_000_pwa_fpp__full_r.mesh",
                                               std::string(kFpp) + "t0_000_pwa_fpp__torso.mesh",
                                               std::string(kFpp) + "i0_000_pwa_fpp__nipple.mesh"}));
  // the paired arm vertices moved with their piece vertices
  const TwinPair& pair = meshes.left.pairs.front();
  // The left arm's submeshes follow the torso's in the result, so its submesh k is found at
  // torso_count + k: with 3 torso submeshes, submesh 1 of the arm is entry 4.
  const std::size_t torso_count = meshes.torso.submeshes.size();
  EXPECT_NEAR(glm::length(fit->positions[torso_count + pair.twin_submesh][pair.twin_vertex] -
                          left_shaped[pair.body_submesh][pair.body_vertex]),
              0.0f, 1e-5f);
  // Mask, submeshes and positions must have equal lengths, because they are parallel lists over
  // the same primitives.
  EXPECT_EQ(fit->submeshes.size(), mask.size());
  EXPECT_EQ(fit->positions.size(), mask.size());

  // Nipple Size alone on a still body writes only the overlay, its skin set changed
  auto sized = fit_first_person_meshes(meshes, {left_game, left_game}, {right_game, right_game}, {body_game, body_game},
                                       1.0f, 0.0f);
  ASSERT_TRUE(sized.has_value());
  ASSERT_EQ(sized->outputs.size(), 1u);
  EXPECT_EQ(sized->outputs[0].depot_path, std::string(kFpp) + "i0_000_pwa_fpp__nipple.mesh");
}

TEST_F(SampleFirstPersonTest, AFailedOverlayLeavesAWarningAndTheThreePieces) {
  const GlbMesh body = game_mesh(GAME_BODIES[0].depot_path);
  const auto female_arms = arms(GAME_BODIES[0].depot_path, body);
  ASSERT_TRUE(female_arms.has_value());
  // everything but the overlay in the cache already, then every unbundle fails
  const FirstPersonPaths paths = *first_person_paths(female_arms->arms.set.full);
  // Only the cached export matters here, so the returned meshes are dropped. The order is
  // essential: once unbundling fails, a piece that is not in the cache would make the whole
  // preparation fail and not just the overlay.
  for (const std::string& path : paths) game_mesh(path);
  // The torso's skin is looked up in advance too, so the overlay's own mesh is the one thing left
  // to fetch.
  ASSERT_TRUE(skin_texture_for_companion(sample_ctx, std::string(kFpp) + "t0_000_pwa_fpp__torso.mesh", {}).has_value());
  fail_runs("unbundle", 2, "no such file");
  auto prepared = prepare_first_person_meshes(sample_ctx, *female_arms, body, recorder());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().debug();
  ASSERT_TRUE(prepared->has_value());
  EXPECT_FALSE((*prepared)->overlay.has_value());
  // The skin is left out with the overlay although it was found above, since nothing else in the
  // set uses it.
  EXPECT_FALSE((*prepared)->overlay_skin.has_value());
  const auto warned = warnings(kFirstPersonLogTarget);
  // The failure must be reported once and not turn into an error, so that arms and torso still
  // follow the body.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with("first-person nipple overlay: ")) << warned[0];

  const MorphedPositions full_game = positions_of(female_arms->arms.full_submeshes, 1.0f);
  const MorphedPositions full_shaped = positions_of(female_arms->arms.full_submeshes, 1.02f);
  const MorphedPositions left_game = arm_piece_positions(*female_arms, full_game, true);
  const MorphedPositions right_game = arm_piece_positions(*female_arms, full_game, false);
  const MorphedPositions left_shaped = arm_piece_positions(*female_arms, full_shaped, true);
  const MorphedPositions right_shaped = arm_piece_positions(*female_arms, full_shaped, false);
  const std::vector<Submesh> body_parts = glb_submeshes(body);
  const MorphedPositions body_game = positions_of(body_parts, 1.0f), body_shaped = positions_of(body_parts, 1.02f);
  // Both nipple effects are at full strength to show that they are ignored without an overlay: the
  // two arms and the torso are written, one output fewer than in the complete set.
  auto fit = fit_first_person_meshes(**prepared, {left_game, left_shaped}, {right_game, right_shaped},
                                     {body_game, body_shaped}, 1.0f, 1.0f);
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(fit->outputs.size(), 3u);
}

}  // namespace first_person_test
}  // namespace tvl::red4
