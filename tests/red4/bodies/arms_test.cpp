// V's arms: the body table, the piece map's 0.1 mm reach, the open border on the weld grid,
// the 1 mm weld, the change test and the three written arm meshes over the sample game.
#include "red4/bodies/arms.h"

#include <gtest/gtest.h>

#include "red4/bodies/arms_slider_data.h"
#include "red4/pipeline/mesh.h"
#include "tests/red4/pipeline/pipeline_fixtures.h"
#include "tests/testkit/samplegame/sample_game_fixture.h"

namespace tvl::red4 {
namespace arms_test {

using testkit::sample_game_test::shared_game;
using testkit::sample_game_test::shared_game_dir;

// Both folders end in a backslash so that a file name can be appended directly; the string_view
// has to become a std::string first, as it has no operator+ of its own here.
constexpr std::string_view kFemaleArms = "base\\characters\\common\\player_base_bodies\\player_female_average\\arms_hq\\";
constexpr std::string_view kMaleArms = "base\\characters\\common\\player_base_bodies\\player_man_average\\arms_hq\\";

Submesh submesh(std::string name, std::vector<glm::vec3> positions, std::vector<std::uint32_t> indices) {
  return {std::move(name), std::move(positions), std::move(indices)};
}

// A closed tetrahedron; `drop_last` leaves its last face out (an open border of three points).
std::vector<glm::vec3> tetra_points() { return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }
// The four faces wind so that each edge is used twice, once in each direction. Cutting 12 indices
// to 9 removes face 0 3 2, which leaves its edges open and points 0, 2 and 3 on the border.
std::vector<std::uint32_t> tetra_faces(bool drop_last) {
  std::vector<std::uint32_t> faces = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
  if (drop_last) faces.resize(9);
  return faces;
}

// [arms_for_body]

TEST(ArmsForBody, PlayerBodiesFindTheirSetAfterNormalisingAndOthersNone) {
  // The members are in the order full, left, right, the same order in which the meshes are written
  // later.
  const ArmsSet female{std::string(kFemaleArms) + "a0_000_pwa_base_hq__full.mesh",
                       std::string(kFemaleArms) + "a0_000_pwa_base_hq__l.mesh",
                       std::string(kFemaleArms) + "a0_000_pwa_base_hq__r.mesh"};
  // The full mesh is numbered a0_001 but the left and right ones a0_000, so the male names cannot
  // be derived from one another or from the female set by swapping letters.
  const ArmsSet male{std::string(kMaleArms) + "a0_001_pma_base_hq__full.mesh",
                     std::string(kMaleArms) + "a0_000_pma_base_hq__l.mesh",
                     std::string(kMaleArms) + "a0_000_pma_base_hq__r.mesh"};
  const struct {
    std::string_view path;
    std::optional<ArmsSet> set;
  } cases[] = {
      {GAME_BODIES[0].depot_path, female},
      {GAME_BODIES[1].depot_path, female},
      {GAME_BODIES[2].depot_path, female},
      {GAME_BODIES[3].depot_path, male},
      {"base/characters/common/player_base_bodies/player_female_average/t0_000_pwa_base__full.mesh", female},
      {"\\base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh", male},
      {"BASE\\Characters\\common\\player_base_bodies\\player_female_average\\T0_000_PWA_BASE__FULL_BREAST_BIG.MESH", female},
      {GAME_BODIES[4].depot_path, std::nullopt},
      {GAME_BODIES[9].depot_path, std::nullopt},
      {"base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full_breast_huge.mesh", std::nullopt},
      {"", std::nullopt},
  };
  // Forward slashes, a leading backslash and capitals are evened out before the lookup. The whole
  // path must then match: a file in the right folder with an unlisted name, such as the one ending
  // in breast_huge, finds nothing.
  for (const auto& c : cases) EXPECT_EQ(arms_for_body(c.path), c.set) << c.path;
}

// [map_arm_pieces]

TEST(MapArmPieces, EachPieceVertexTakesTheNearestFullArmsVertexOfAnySubmesh) {
  // The full arms are split over two submeshes, so the nearest vertex has to be sought in both and
  // not just in the one with the same index as the piece's.
  const std::vector<Submesh> full = {submesh("a", {{0, 0, 0}, {1, 0, 0}}, {}), submesh("b", {{0, 1, 0}, {0.5f, 0, 0}}, {})};
  // The second vertex of p is 0.0001 m, that is 0.1 mm, from the origin and still counts as found.
  const std::vector<Submesh> piece = {submesh("p", {{0.5f, 0, 0}, {0, 0, 0.0001f}}, {}), submesh("q", {{0, 1, 0}}, {})};
  auto map = map_arm_pieces(piece, full, "piece.mesh");
  ASSERT_TRUE(map.has_value()) << map.error().debug();
  // Each entry is a submesh and a vertex of the full arms, listed by piece submesh and vertex:
  // (0.5, 0, 0) is vertex 1 of submesh b, hence {1, 1}.
  EXPECT_EQ(*map, (ArmPieceMap{{{1, 1}, {0, 0}}, {{1, 0}}}));
}

TEST(MapArmPieces, AVertexPastTheReachOrFullArmsWithoutVerticesFail) {
  const std::vector<Submesh> full = {submesh("a", {{0, 0, 0}}, {})};
  const struct {
    std::vector<Submesh> full;
    // The offset is in metres and the message in millimetres with two decimals, so 0.00025 must
    // read 0.25.
    float offset;
    std::string text;
  } cases[] = {
      {full, 0.00025f, "arms\\p.mesh: a vertex is not in the full arms (0.25 mm away)"},
      {full, 0.002f, "arms\\p.mesh: a vertex is not in the full arms (2.00 mm away)"},
      {{}, 0.0f, "arms\\p.mesh: the full arms have no vertices"},
      {{submesh("empty", {}, {})}, 0.0f, "arms\\p.mesh: the full arms have no vertices"},
  };
  for (const auto& c : cases) {
    // The first vertex sits exactly on the full arms, so where those have a vertex the error comes
    // from the second alone: one stray vertex refuses the whole piece.
    const std::vector<Submesh> piece = {submesh("p", {{0, 0, 0}, {0, c.offset, 0}}, {})};
    auto map = map_arm_pieces(piece, c.full, "arms\\p.mesh");
    ASSERT_FALSE(map.has_value()) << c.text;
    // Comparing the debug text with that of a Format error built from the expected message checks
    // more than the wording alone.
    EXPECT_EQ(map.error().debug(), Red4Error::format(c.text).debug());
  }
}

// [body_open_edge_points]

TEST(BodyOpenEdgePoints, BorderPointsOnTheWeldGridInGridOrder) {
  // Edges are matched by position on the weld grid and not by index, so submeshes that share an
  // edge without sharing vertices still close it.
  const struct {
    std::string rule;
    std::vector<Submesh> body;
    std::vector<glm::vec3> points;
  } cases[] = {
      {"a closed surface has no border", {submesh("t", tetra_points(), tetra_faces(false))}, {}},
      {"an open face's three corners, sorted", {submesh("t", tetra_points(), tetra_faces(true))},
       {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
      {"an edge shared by two submeshes by position is no border",
       {submesh("a", tetra_points(), {0, 2, 1, 0, 1, 3}), submesh("b", tetra_points(), {1, 2, 3, 0, 3, 2})},
       {}},
      {"points 0.04 mm apart weld, the first position met kept",
       {submesh("a", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}),
        submesh("b", {{1.00004f, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 2, 1})},
       {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}},
      {"a trailing incomplete triangle is ignored", {submesh("t", tetra_points(), [] {
                                                       // Two spare indices after the twelve good ones.
                                                       // Taken as an edge they could open the closed
                                                       // surface, so the result must stay empty.
                                                       auto f = tetra_faces(false);
                                                       f.insert(f.end(), {0, 1});
                                                       return f;
                                                     }())},
       {}},
      {"no triangles, no border", {submesh("t", tetra_points(), {})}, {}},
  };
  // The order is x, then y, then z, whatever the index order. In the weld case 1.00004 falls
  // together with 1.0, and since submesh a comes first its (1, 0, 0) is the position reported.
  for (const auto& c : cases) EXPECT_EQ(body_open_edge_points(c.body), c.points) << c.rule;
}

// [join_arms_to_body]

TEST(JoinArmsToBody, ArmVerticesWithinOneMillimetreInclusiveWeldOntoTheBorder) {
  // The open face leaves (0, 0, 0), (0, 0, 1) and (0, 1, 0) as the border. The legs have a point
  // but no triangle, so they add nothing to weld to.
  const std::vector<Submesh> body = {submesh("torso", tetra_points(), tetra_faces(true)),
                                     submesh("legs", {{5, 5, 5}}, {})};
  const std::vector<Submesh> arms = {
      submesh("arm_l", {{0, 0, -0.001f}, {1, 0, -0.00101f}, {3, 3, 3}}, {0, 1, 2}),
      submesh("arm_r", {{0.0005f, 1, 0}}, {})};
  // The first vertex of arm_l is exactly 1 mm from the border point at the origin and welds; the
  // one of arm_r is 0.5 mm from (0, 1, 0) and welds too.
  const ArmJoin join = join_arms_to_body(body, arms);

  ASSERT_EQ(join.submeshes.size(), 4u);
  EXPECT_EQ(join.submeshes[0], body[0]);
  EXPECT_EQ(join.submeshes[1], body[1]);
  // A welded vertex takes the border position exactly, the others keep their own, and the index
  // list is carried over unchanged. The name gets the prefix "arms ".
  EXPECT_EQ(join.submeshes[2], submesh("arms arm_l", {{0, 0, 0}, {1, 0, -0.00101f}, {3, 3, 3}}, {0, 1, 2}));
  EXPECT_EQ(join.submeshes[3], submesh("arms arm_r", {{0, 1, 0}}, {}));
  // An offset is the original position minus the welded one, so adding it back restores the arm: 0
  // + -0.001 for the first vertex. Vertices that did not weld have zero, which keeps the lists as
  // long as the vertex lists.
  EXPECT_EQ(join.offsets, (std::vector<std::vector<glm::vec3>>{{{0, 0, -0.001f}, {0, 0, 0}, {0, 0, 0}}, {{0.0005f, 0, 0}}}));
  EXPECT_EQ(join.first_arm_submesh, 2u);
  // The count runs over all arm submeshes, here one vertex in each.
  EXPECT_EQ(join.welded_count, 2u);
}

TEST(JoinArmsToBody, ABodyWithoutOpenEdgesWeldsNothing) {
  // The first vertex lies right on a corner of the closed body and still must not weld, because
  // only border points attract arms.
  const std::vector<Submesh> arms = {submesh("arm", {{0, 0, 0}, {1, 0, 0}}, {})};
  for (const std::vector<Submesh>& body : {std::vector<Submesh>{submesh("t", tetra_points(), tetra_faces(false))},
                                           std::vector<Submesh>{}}) {
    const ArmJoin join = join_arms_to_body(body, arms);
    EXPECT_EQ(join.welded_count, 0u);
    EXPECT_EQ(join.submeshes.back().positions, arms[0].positions);
    EXPECT_EQ(join.offsets, (std::vector<std::vector<glm::vec3>>{{{0, 0, 0}, {0, 0, 0}}}));
    // This also holds for the empty body, where the arms start at submesh 0.
    EXPECT_EQ(join.first_arm_submesh, body.size());
  }
}

// [over the sample game]

class SampleArmsTest : public pipeline_test::PipelineTest {
 protected:
  SampleArmsTest() : sample{shared_game_dir(), true}, sample_ctx{ctx.cache, cli, sample} {}

  // A failure is recorded with EXPECT and an empty list returned, because the ASSERT macros of
  // GoogleTest cannot be used in a function that returns a value.
  std::vector<Submesh> game_body(std::string_view depot_path) {
    auto exported = export_mesh_cached(sample_ctx, depot_path, {});
    EXPECT_TRUE(exported.has_value());
    // When the export failed its error is passed on as the mesh result, so nothing is dereferenced
    // and both expectations report.
    auto mesh = exported ? load_exported_mesh(*exported) : Red4Result<GlbMesh>(std::unexpected(exported.error()));
    EXPECT_TRUE(mesh.has_value());
    return mesh ? glb_submeshes(*mesh) : std::vector<Submesh>{};
  }

  // Has to be declared before sample_ctx, which is built from it; members are initialised in the
  // order of declaration.
  GameInstall sample;
  PipelineContext sample_ctx;
};

TEST_F(SampleArmsTest, AnNpcBodyHasNoArmsAndTouchesNoFile) {
  auto shaped = shape_arms(sample_ctx, GAME_BODIES[4].depot_path, {}, recorder());
  ASSERT_TRUE(shaped.has_value());
  // A body without arms is a success that holds nothing, so callers have to check two layers: the
  // result, then the optional inside it.
  EXPECT_EQ(*shaped, std::nullopt);
  EXPECT_EQ(standin.runs(), 0u);
}

TEST_F(SampleArmsTest, BothVBodiesJoinTheirArmsAndWriteAllThreeOnlyWhenTheArmsMoved) {
  // One body with the female set and one with the male set, as their arm files differ in name and
  // content.
  for (const std::string_view body_path : {GAME_BODIES[0].depot_path, GAME_BODIES[3].depot_path}) {
    SCOPED_TRACE(body_path);
    const std::vector<Submesh> body = game_body(body_path);
    // The joined mesh starts with the submeshes passed in here, so the index arithmetic below uses
    // the size of this same list.
    auto shaped = shape_arms(sample_ctx, body_path, body, recorder());
    ASSERT_TRUE(shaped.has_value()) << shaped.error().debug();
    ASSERT_TRUE(shaped->has_value());
    const ShapedArms& arms = **shaped;
    EXPECT_EQ(arms.arms.set, arms_for_body(body_path));
    EXPECT_EQ(arms.join.first_arm_submesh, body.size());
    // At least one arm vertex must lie within weld distance of this body's open border, or shaping
    // the body would leave the arms behind.
    EXPECT_GT(arms.join.welded_count, 0u);
    EXPECT_EQ(arms.arms.full_lod_mask.size(), arms.arms.full_submeshes.size());
    EXPECT_EQ(arms.arms.full_uvs.size(), arms.arms.full_submeshes.size());
    // Arm submesh s of the full mesh sits at body.size() + s in the join, in the same order.
    for (size_t s = 0; s < arms.arms.full_submeshes.size(); ++s)
      EXPECT_EQ(arms.join.submeshes[body.size() + s].name, "arms " + arms.arms.full_submeshes[s].name);

    // the unshaped joined mesh comes back as the game's arms and writes nothing
    MorphedPositions joined;
    for (const Submesh& s : arms.join.submeshes) joined.push_back(s.positions);
    auto [body_part, arm_part] = join_arm_positions(arms, joined);
    for (size_t s = 0; s < arm_part.size(); ++s) EXPECT_EQ(arm_part[s], arms.arms.full_submeshes[s].positions);
    EXPECT_FALSE(arms_changed(arms, arm_part));
    // With nothing moved the result is an empty list, not an error and not three unchanged files.
    auto nothing = write_shaped_arms(arms, arm_part);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->empty());

    // within 1e-6 m is no move
    MorphedPositions nudged = arm_part;
    // Nine tenths of the threshold on a single vertex stays below the limit, so rounding left over
    // from joining and splitting is not taken for a shape change.
    nudged[0][0].x += 0.9f * kArmsMoveThreshold;
    EXPECT_FALSE(arms_changed(arms, nudged));

    // the pieces follow their full-arms vertices
    MorphedPositions moved = arm_part;
    // Only submesh 0 is raised, by 1 cm. Piece vertices that map to other submeshes must therefore
    // stay where they were.
    for (glm::vec3& p : moved[0]) p.z += 0.01f;
    EXPECT_TRUE(arms_changed(arms, moved));
    // The last argument picks the piece: true for the left, false for the right.
    const MorphedPositions left = arm_piece_positions(arms, moved, true);
    ASSERT_EQ(left.size(), arms.arms.left_map.size());
    for (size_t s = 0; s < left.size(); ++s)
      for (size_t v = 0; v < left[s].size(); ++v) {
        // The map leads from a piece vertex to its submesh and vertex in the full arms; the
        // position is copied from there, so piece and full arms agree exactly.
        const auto [fs_, fv] = arms.arms.left_map[s][v];
        EXPECT_EQ(left[s][v], moved[fs_][fv]);
      }

    // Kept so that the check after writing can show that no further run was started: the meshes
    // loaded by shape_arms have to be enough to write all three.
    const size_t runs = standin.runs();
    auto written = write_shaped_arms(arms, moved);
    ASSERT_TRUE(written.has_value()) << written.error().debug();
    EXPECT_EQ(standin.runs(), runs);
    ASSERT_EQ(written->size(), 3u);
    // The three outputs come in the order full, left, right, and the index below is used for the
    // path, the source file and the expected positions alike.
    const std::string expected_paths[] = {arms.arms.set.full, arms.arms.set.left, arms.arms.set.right};
    const ExportedMesh* files[] = {&arms.arms.full_file, &arms.arms.left_file, &arms.arms.right_file};
    for (size_t i = 0; i < 3; ++i) {
      const MeshOutput& output = (*written)[i];
      EXPECT_EQ(output.depot_path, expected_paths[i]);
      EXPECT_EQ(output.source, files[i]->mesh);
      EXPECT_TRUE(output.must_change);
      // The written bytes are read back as a mesh, so the test covers the encoding as well as the
      // numbers handed to the writer.
      auto bytes = read_glb_source(output.glb);
      ASSERT_TRUE(bytes.has_value());
      auto mesh = read_glb_mesh(*bytes);
      ASSERT_TRUE(mesh.has_value()) << mesh.error().debug();
      // Output 0 is compared with the moved full arms. For 1 and 2 the expected positions are
      // derived through the maps, with i == 1 choosing the left piece.
      const MorphedPositions expected =
          i == 0 ? moved : arm_piece_positions(arms, moved, i == 1);
      const std::vector<Submesh> got = glb_submeshes(*mesh);
      ASSERT_EQ(got.size(), expected.size());
      // The move was along z only, so z is the coordinate compared, with 1e-6 m allowed for the
      // way through the file.
      for (size_t s = 0; s < got.size(); ++s)
        for (size_t v = 0; v < got[s].positions.size(); ++v)
          EXPECT_NEAR(got[s].positions[v].z, expected[s][v].z, 1e-6f);
    }
  }
}

TEST_F(SampleArmsTest, AReplacedPieceThatLeavesTheFullArmsFailsTheWholeLoad) {
  // the male piece is not on the female full arms: a set made of both fails with the piece's path
  ArmsSet mixed = *arms_for_body(GAME_BODIES[0].depot_path);
  // Full and left stay female and fit together, so the right piece alone can cause the failure,
  // and the load must return that error instead of a partial set.
  mixed.right = arms_for_body(GAME_BODIES[3].depot_path)->right;
  auto loaded = load_arm_meshes(sample_ctx, mixed, recorder());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), Red4Error::Kind::Format);
  // The comparison stops at the bracket because the distance that follows depends on the mesh
  // data.
  EXPECT_TRUE(loaded.error().text().starts_with(mixed.right + ": a vertex is not in the full arms (")) << loaded.error().text();
}

}  // namespace arms_test
}  // namespace tvl::red4
