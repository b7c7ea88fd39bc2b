// Twin meshes: texture-space pairing (reach, seams, offset), the neighbourhood rotations, and
// how paired and unpaired twin vertices follow a moved body.
#include "red4/bodies/twins.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "testkit/lib/glb_builder.h"
#include "testkit/lib/sample_game_builder.h"

namespace tvl::red4 {
namespace twins_test {

// One submesh of a test mesh in game axes.
struct Part {
  std::vector<glm::vec3> positions;
  // One per position, or empty for a part whose primitive is to carry no texture coordinates,
  // which makes its submesh impossible to pair.
  std::vector<glm::vec2> uvs;
  // Triangle corners counted from zero within this part, since each part becomes a primitive of
  // its own.
  std::vector<std::uint32_t> indices;
};

// A GLB mesh of the parts, one primitive each, through the test kit's writer and the reader.
GlbMesh mesh_of(const std::vector<Part>& parts) {
  testkit::GlbBuildScene scene;
  testkit::GlbBuildMesh mesh;
  mesh.name = "twin_test";
  for (const Part& part : parts) {
    testkit::GlbBuildPrimitive primitive;
    // The writer takes glTF axes, so positions are converted here; the tests then compare what
    // glb_submeshes reads back directly with game-axis positions.
    for (glm::vec3 p : part.positions) primitive.positions.push_back(gltf_from_game(p));
    primitive.uv0 = part.uvs;
    primitive.indices = part.indices;
    // Primitives keep the order of the parts, so the position of a part in the list is the submesh
    // number that a TwinSubmeshPair names.
    mesh.primitives.push_back(std::move(primitive));
  }
  scene.meshes.push_back(std::move(mesh));
  auto read = read_glb_mesh(testkit::build_glb(scene));
  // An ASSERT macro needs a void function, so a failed read is recorded here and the caller goes
  // on with an empty mesh.
  EXPECT_TRUE(read.has_value());
  return read ? std::move(*read) : GlbMesh{};
}

constexpr std::uint32_t kGrid = 12;         // vertices per side
constexpr float kSpacing = 0.01f;           // metres between grid vertices
// Wide enough that a twin vertex placed on one body vertex in texture space has no second
// candidate close by.
constexpr float kUvSpacing = 0.02f;         // texture units between grid vertices

// A bumpy sheet: a grid whose heights vary, so every neighbourhood spans three dimensions.
Part bumpy_sheet() {
  Part part;
  for (std::uint32_t i = 0; i < kGrid; ++i) {
    for (std::uint32_t j = 0; j < kGrid; ++j) {
      // The remainder runs from 0 to 4, so heights lie between 0 and 8 mm: (0, 0) gives 0, (0, 1)
      // gives 3 and 6 mm, (1, 0) gives 2 and 4 mm. A level sheet would make each neighbourhood
      // singular, and its rotation would fall back to the identity.
      const float height = 0.002f * static_cast<float>((i * 7 + j * 3) % 5);
      part.positions.push_back({kSpacing * static_cast<float>(i), kSpacing * static_cast<float>(j), height});
      part.uvs.push_back({0.05f + kUvSpacing * static_cast<float>(i), 0.05f + kUvSpacing * static_cast<float>(j)});
    }
  }
  // Stops one short of the last row and column, because each cell also uses the vertices at i + 1
  // and j + 1.
  for (std::uint32_t i = 0; i + 1 < kGrid; ++i) {
    for (std::uint32_t j = 0; j + 1 < kGrid; ++j) {
      // Matches the push order above, where j runs fastest. Cell (1, 2) has a = 14 and b = 26,
      // giving triangles 14, 26, 27 and 14, 27, 15.
      const std::uint32_t a = i * kGrid + j, b = a + kGrid;
      part.indices.insert(part.indices.end(), {a, b, b + 1, a, b + 1, a + 1});
    }
  }
  return part;
}

// A smooth displacement field: what shaping the body does to each vertex.
glm::vec3 displacement_at(glm::vec3 p) { return {0.003f + 0.1f * p.y, -0.002f + 0.05f * p.x, 0.004f * std::sin(30.0f * p.x)}; }

// Keeps the order of the vertices, so entry v of the result is the shaped place of entry v of the
// input.
std::vector<glm::vec3> displaced(const std::vector<glm::vec3>& positions) {
  std::vector<glm::vec3> out;
  for (glm::vec3 p : positions) out.push_back(p + displacement_at(p));
  return out;
}

void expect_near(const glm::mat3& actual, const glm::mat3& expected, float tolerance, const std::string& what) {
  // glm indexes a matrix by column first, while the message names the row first.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << what << " entry (" << r << ", " << c << ")";
}

void expect_near(glm::vec3 actual, glm::vec3 expected, float tolerance, const std::string& what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " component " << k;
}

// The twin's submesh comes first and the body's second.
const TwinSubmeshPair kFirstPair[] = {{0, 0}};

// A quarter turn about z.
const glm::mat3 kQuarterTurn = glm::mat3(glm::rotate(glm::mat4(1.0f), 1.5707963267948966f, glm::vec3(0, 0, 1)));

// With twin and body the same sheet, the right answer is known for each vertex: its own number, no
// turn, and the body's displacement unaltered.
TEST(TwinPairing, ATwinOnTheBodyPairsEveryVertexAndMovesExactlyWithIt) {
  const Part sheet = bumpy_sheet();
  const GlbMesh body = mesh_of({sheet}), twin = mesh_of({sheet});
  const std::vector<TwinPair> pairs = pair_twin_vertices(twin, body, kFirstPair, {0.0f, 0.0f});
  // Fatal on a mismatch, because the move checked below needs the whole sheet paired.
  ASSERT_EQ(pairs.size(), sheet.positions.size());
  for (std::uint32_t k = 0; k < pairs.size(); ++k) {
    EXPECT_EQ(pairs[k].twin_vertex, k);
    EXPECT_EQ(pairs[k].body_vertex, k);
    expect_near(pairs[k].rotation, glm::mat3(1.0f), 1e-5f, "rotation of pair " + std::to_string(k));
  }
  const std::vector<Submesh> twin_submeshes = glb_submeshes(twin);
  // One position list per body submesh, before and after shaping; both must have the vertex order
  // of the body mesh that was paired.
  const std::vector<std::vector<glm::vec3>> game = {sheet.positions}, shaped = {displaced(sheet.positions)};
  const MorphedPositions moved = move_twin_vertices(pairs, twin_submeshes, game, shaped);
  ASSERT_EQ(moved.size(), 1u);
  for (std::size_t v = 0; v < sheet.positions.size(); ++v)
    expect_near(moved[0][v], shaped[0][v], 1e-7f, "vertex " + std::to_string(v));
}

TEST(TwinPairing, ATurnedTwinGetsTheTurnAndCarriesDisplacementsTurned) {
  const Part sheet = bumpy_sheet();
  Part turned = sheet;
  // Only the positions turn; the texture coordinates stay. Pairing therefore still matches vertex
  // k with k, although a corner such as (0.11, 0) now stands at (0, 0.11), far from its partner.
  for (glm::vec3& p : turned.positions) p = kQuarterTurn * p;
  const GlbMesh body = mesh_of({sheet}), twin = mesh_of({turned});
  const std::vector<TwinPair> pairs = pair_twin_vertices(twin, body, kFirstPair, {0.0f, 0.0f});
  ASSERT_EQ(pairs.size(), sheet.positions.size());
  for (const TwinPair& pair : pairs)
    expect_near(pair.rotation, kQuarterTurn, 1e-5f, "rotation of twin vertex " + std::to_string(pair.twin_vertex));

  const std::vector<std::vector<glm::vec3>> game = {sheet.positions}, shaped = {displaced(sheet.positions)};
  const MorphedPositions moved = move_twin_vertices(pairs, glb_submeshes(twin), game, shaped);
  // The twin keeps its own rest position and adds the body's step turned into its frame. At vertex
  // 0 the body moves by (0.003, -0.002, 0), so the twin moves by (0.002, 0.003, 0).
  for (std::size_t v = 0; v < sheet.positions.size(); ++v)
    expect_near(moved[0][v], turned.positions[v] + kQuarterTurn * displacement_at(sheet.positions[v]), 1e-6f,
                "vertex " + std::to_string(v));
}

// Two body vertices share a texture position; whichever lies nearer the twin vertex in 3-D
// is taken, wherever it stands among the candidates.
TEST(TwinPairing, AtATextureSeamTheBodyVertexNearerIn3DWins) {
  // Both body vertices are at distance zero in texture space, so only the 3-D distance, 1 mm
  // against 200 mm, can decide. Swapping their order makes a rule of first or last found fail one
  // of the cases.
  const glm::vec2 seam_uv(0.5f, 0.5f);
  const glm::vec3 twin_position(0.0f, 0.0f, 0.0f);
  struct Case {
    const char* rule;
    std::vector<glm::vec3> body;  // both at the seam
    std::uint32_t expected;
  } cases[] = {
      {"the nearer listed first", {{0.001f, 0, 0}, {0.2f, 0, 0}}, 0},
      {"the nearer listed second", {{0.2f, 0, 0}, {0.001f, 0, 0}}, 1},
  };
  for (const Case& c : cases) {
    // The triangle has no area; it is there so that the primitive refers to both vertices.
    Part body{c.body, {seam_uv, seam_uv}, {0, 1, 1}};
    Part twin{{twin_position}, {seam_uv}, {0, 0, 0}};
    const auto pairs = pair_twin_vertices(mesh_of({twin}), mesh_of({body}), kFirstPair, {0.0f, 0.0f});
    ASSERT_EQ(pairs.size(), 1u) << c.rule;
    EXPECT_EQ(pairs[0].body_vertex, c.expected) << c.rule;
  }
}

// Twin vertex 1 lies 0.0021 from every body vertex in texture space: unpaired, it follows its
// paired neighbours through the spread, faded by its distance from the nearest.
TEST(TwinPairing, AVertexBeyondTheTextureReachStaysUnpairedAndMovesThroughTheSpread) {
  const Part sheet = bumpy_sheet();
  Part twin = sheet;
  // Vertex 0 has height 0, so this point is 5 mm straight above it.
  const glm::vec3 between = sheet.positions[0] + glm::vec3(0.0f, 0.0f, 0.005f);
  twin.positions.push_back(between);
  // Vertex 0 is at (0.05, 0.05) in the texture and this one at (0.0479, 0.05); the other body
  // vertices are farther away still, so the reach is missed everywhere.
  twin.uvs.push_back(sheet.uvs[0] - glm::vec2(0.0021f, 0.0f));
  // The new vertex is number 144, the last, which is why back() finds it after the move.
  twin.indices.insert(twin.indices.end(), {0, 1, static_cast<std::uint32_t>(twin.positions.size() - 1)});
  const GlbMesh twin_mesh = mesh_of({twin});
  const auto pairs = pair_twin_vertices(twin_mesh, mesh_of({sheet}), kFirstPair, {0.0f, 0.0f});
  ASSERT_EQ(pairs.size(), sheet.positions.size());
  // The count alone would not show which vertex was left out; no pair may name the added one.
  for (const TwinPair& pair : pairs) EXPECT_LT(pair.twin_vertex, sheet.positions.size());

  const std::vector<std::vector<glm::vec3>> game = {sheet.positions}, shaped = {displaced(sheet.positions)};
  const MorphedPositions moved = move_twin_vertices(pairs, glb_submeshes(twin_mesh), game, shaped);
  const glm::vec3 step = moved[0].back() - between;
  // Vertex 0 moves about 3.6 mm. The added vertex is 5 mm from it, half the spread radius, so it
  // must move, but by less than that.
  const glm::vec3 nearest_step = displacement_at(sheet.positions[0]);
  EXPECT_GT(glm::length(step), 0.0f);
  EXPECT_LT(glm::length(step), glm::length(nearest_step));
}

TEST(TwinPairing, TheTextureOffsetPairsAShiftedLayout) {
  const Part sheet = bumpy_sheet();
  Part shifted = sheet;
  // The twin's v now runs from 1.05 to 1.27 against the body's 0.05 to 0.27.
  for (glm::vec2& uv : shifted.uvs) uv.y += 1.0f;
  const GlbMesh body = mesh_of({sheet}), twin = mesh_of({shifted});
  // The offset is what the twin's layout adds to the body's, so (0, 1) cancels the shift and
  // vertex k meets k again.
  const auto with_offset = pair_twin_vertices(twin, body, kFirstPair, {0.0f, 1.0f});
  ASSERT_EQ(with_offset.size(), sheet.positions.size());
  for (const TwinPair& pair : with_offset) EXPECT_EQ(pair.body_vertex, pair.twin_vertex);
  // Without it the layouts are at least 0.78 apart in v, and an empty list is the result rather
  // than an error.
  EXPECT_TRUE(pair_twin_vertices(twin, body, kFirstPair, {0.0f, 0.0f}).empty());
}

TEST(TwinPairing, SubmeshPairsThatCannotPairAreSkipped) {
  const Part sheet = bumpy_sheet();
  Part no_uvs = sheet;
  // Submesh 1 of both meshes thus has geometry but no texture coordinates, while submesh 0 can
  // pair.
  no_uvs.uvs.clear();
  const GlbMesh body = mesh_of({sheet, no_uvs}), twin = mesh_of({sheet, no_uvs});
  struct Case {
    const char* rule;
    std::vector<TwinSubmeshPair> submeshes;
    std::size_t pairs;
  } cases[] = {
      {"twin submesh missing", {{5, 0}}, 0},
      {"body submesh missing", {{0, 5}}, 0},
      {"twin without a first set", {{1, 0}}, 0},
      {"body without a first set", {{0, 1}}, 0},
      {"a sound pair among them", {{1, 0}, {0, 0}, {0, 7}}, sheet.positions.size()},
  };
  // The last case puts entries that cannot pair before and after a good one: they must neither
  // stop the loop nor add pairs, leaving the 144 of the good one.
  for (const Case& c : cases) EXPECT_EQ(pair_twin_vertices(twin, body, c.submeshes, {0.0f, 0.0f}).size(), c.pairs) << c.rule;
}

TEST(TwinMove, AnUnmovedBodyLeavesTheTwinUnchanged) {
  const Part sheet = bumpy_sheet();
  Part twin = sheet;
  // The twin is turned and lifted 0.4 mm off the body, so a move that snapped vertices to the
  // body's places would show up here.
  for (glm::vec3& p : twin.positions) p = kQuarterTurn * p + glm::vec3(0.0f, 0.0f, 0.0004f);
  twin.positions.push_back({0.0f, 0.0f, 0.003f});
  // Far outside the sheet's 0.27, so this vertex stays unpaired and takes the path through the
  // spread. It is within the spread radius of twin vertex 0, so distance alone does not keep it
  // still.
  twin.uvs.push_back({0.9f, 0.9f});
  const GlbMesh twin_mesh = mesh_of({twin});
  const auto pairs = pair_twin_vertices(twin_mesh, mesh_of({sheet}), kFirstPair, {0.0f, 0.0f});
  const std::vector<Submesh> submeshes = glb_submeshes(twin_mesh);
  const std::vector<std::vector<glm::vec3>> game = {sheet.positions};
  // The same lists serve as before and after, which makes each displacement exactly zero.
  const MorphedPositions moved = move_twin_vertices(pairs, submeshes, game, game);
  ASSERT_EQ(moved.size(), 1u);
  // Compared exactly, and with the positions as read back from the GLB, since those are what the
  // move started from.
  EXPECT_EQ(moved[0], submeshes[0].positions);
}

// The spread over one paired vertex at the origin that moved 2 mm along x.
TEST(TwinSpread, FadesToNothingAtTheRadiusAndCopiesVeryNearDisplacements) {
  const glm::vec3 step(0.002f, 0.0f, 0.0f);
  // The rest position comes first, then the displacement from it.
  const RestDisplacement moved[] = {{glm::vec3(0.0f), step}};
  struct Case {
    const char* rule;
    glm::vec3 vertex;
    // With t = 1 - distance / radius the fade is t * t * (3 - 2t). At 7.5 mm of 10 mm, t = 0.25
    // and the fade is 0.0625 * 2.5 = 0.15625; at 5 mm it is 0.5.
    glm::vec3 expected_step;
  } cases[] = {
      {"exactly at the radius keeps its place", {0.01f, 0.0f, 0.0f}, glm::vec3(0.0f)},
      {"beyond the radius keeps its place", {0.0f, 0.02f, 0.0f}, glm::vec3(0.0f)},
      {"0.05 mm away copies the displacement", {0.0f, 0.00005f, 0.0f}, step},
      {"halfway gets the smoothstep of one half", {0.0f, 0.0f, 0.005f}, step * 0.5f},
      {"three quarters out gets 0.15625", {0.0f, 0.0075f, 0.0f}, step * 0.15625f},
  };
  for (const Case& c : cases) {
    const Submesh twin{"twin", {c.vertex}, {}};
    const MorphedPositions out = spread_displacements(std::span(&twin, 1), moved, kTwinSpreadRadius);
    ASSERT_EQ(out.size(), 1u);
    // Keeping a place and copying a displacement involve no fading, so these cases must match bit
    // for bit; the faded ones get a tolerance for rounding.
    if (c.expected_step == glm::vec3(0.0f) || c.expected_step == step) EXPECT_EQ(out[0][0], c.vertex + c.expected_step) << c.rule;
    else expect_near(out[0][0], c.vertex + c.expected_step, 1e-9f, c.rule);
  }
}

TEST(TwinSpread, WeightsByInverseSquareDistanceAndStopsWhenNothingMoved) {
  // two paired vertices 2 mm and 4 mm from the vertex: weights 4 : 1
  const RestDisplacement moved[] = {{{0.002f, 0.0f, 0.0f}, {0.001f, 0.0f, 0.0f}}, {{-0.004f, 0.0f, 0.0f}, {0.0f, 0.001f, 0.0f}}};
  const Submesh twin{"twin", {glm::vec3(0.0f)}, {}};
  const MorphedPositions out = spread_displacements(std::span(&twin, 1), moved, kTwinSpreadRadius);
  // The fade follows the nearest paired vertex, 2 mm of the 10 mm radius: t = 0.8 and the fade is
  // 0.64 * 1.4 = 0.896.
  const float t = 1.0f - 0.2f, fade = t * t * (3.0f - 2.0f * t);
  // The mean is (4 * (0.001, 0, 0) + 1 * (0, 0.001, 0)) / 5 = (0.0008, 0.0002, 0), then scaled by
  // the fade.
  expect_near(out[0][0], fade * glm::vec3(0.0008f, 0.0002f, 0.0f), 1e-9f, "weighted mean");

  // A displacement of 1e-8 m counts as not moved. The vertex is only 0.01 mm away, where a real
  // displacement would be copied whole, so distance cannot explain an unchanged result.
  const RestDisplacement still[] = {{glm::vec3(0.0f), glm::vec3(1e-8f, 0.0f, 0.0f)}};
  const Submesh near{"twin", {glm::vec3(0.0f, 0.0f, 0.00001f)}, {}};
  EXPECT_EQ(spread_displacements(std::span(&near, 1), still, kTwinSpreadRadius)[0], near.positions);
  // An empty list of displacements has no nearest vertex to measure from; the positions come back
  // as they were.
  EXPECT_EQ(spread_displacements(std::span(&near, 1), {}, kTwinSpreadRadius)[0], near.positions);
}

// Each case has no usable rotation, and the exact comparison with the identity shows that the
// fallback is returned, not a computed matrix that comes close to it.
TEST(TwinRotation, DegenerateNeighbourhoodsGiveTheIdentity) {
  const std::vector<glm::vec3> same(5, glm::vec3(0.1f, 0.2f, 0.3f));
  // All z are zero, so the offsets span only two dimensions.
  const std::vector<glm::vec3> flat = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  std::vector<glm::vec3> mirrored = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  std::vector<glm::vec3> mirror_images;
  // Flipping x alone turns the best fit into a reflection with determinant -1. The points span
  // three dimensions, so the case does not fail for being flat as well.
  for (glm::vec3 p : mirrored) mirror_images.push_back({-p.x, p.y, p.z});
  const std::uint32_t five[] = {0, 1, 2, 3, 4};
  const std::uint32_t four[] = {0, 1, 2, 3};
  // The lists hold five points, so index 5 is the first one outside them.
  const std::uint32_t past_the_end[] = {0, 1, 2, 3, 4, 5};
  struct Case {
    const char* rule;
    std::span<const std::uint32_t> neighbours;
    const std::vector<glm::vec3>* body;
    const std::vector<glm::vec3>* twin;
  } cases[] = {
      {"all offsets zero", five, &same, &same},
      {"no neighbours", {}, &same, &same},
      {"a flat neighbourhood is singular", four, &flat, &flat},
      {"a mirror image is no rotation", five, &mirrored, &mirror_images},
      {"an index past the lists", past_the_end, &mirrored, &mirrored},
  };
  for (const Case& c : cases) EXPECT_EQ(neighbourhood_rotation(c.neighbours, *c.body, *c.twin), glm::mat3(1.0f)) << c.rule;
}

TEST(TwinRotation, NoisyOffsetsOfAKnownRotationGiveThatRotation) {
  // A tilted axis makes all nine entries of the matrix nonzero, so a transposed result or a
  // swapped axis cannot pass.
  const glm::mat3 known = glm::mat3(glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1.0f, -2.0f, 0.5f))));
  std::vector<glm::vec3> body, twin;
  std::vector<std::uint32_t> neighbours;
  for (std::uint32_t k = 0; k < 10; ++k) {
    const float a = static_cast<float>(k);
    // Sines of unrelated frequencies scatter the ten points over all three dimensions, within 5 cm
    // of the origin, and give the same points on each run.
    body.push_back({0.05f * std::sin(1.3f * a), 0.04f * std::cos(2.1f * a), 0.03f * std::sin(0.7f * a + 1.0f)});
    neighbours.push_back(k);
  }
  struct Case {
    const char* rule;
    float noise;      // metres
    float tolerance;  // on each entry against the known rotation
  } cases[] = {{"noise of 0.2 micrometres", 2e-7f, 1e-5f}, {"noise of half a millimetre", 5e-4f, 0.05f}};
  for (const Case& c : cases) {
    // The list is shared by the cases, so the points of the case before must go first.
    twin.clear();
    for (std::uint32_t k = 0; k < body.size(); ++k) {
      const float a = static_cast<float>(k);
      const glm::vec3 noise = c.noise * glm::vec3(std::sin(5.1f * a), std::cos(3.7f * a), std::sin(2.3f * a + 0.4f));
      // The constant shift must have no influence: the rotation comes from offsets within the
      // neighbourhood, not from where the twin stands.
      twin.push_back(known * body[k] + glm::vec3(0.3f, -0.1f, 1.2f) + noise);
    }
    const glm::mat3 found = neighbourhood_rotation(neighbours, body, twin);
    expect_near(found, known, c.tolerance, c.rule);
    // Checked apart from the match above, whose tolerance of 0.05 in the noisy case would let a
    // slightly stretched or sheared matrix through.
    expect_near(glm::transpose(found) * found, glm::mat3(1.0f), 1e-5f, std::string(c.rule) + ": orthonormal");
    // An orthonormal matrix can still be a reflection; a determinant of +1 rules that out.
    EXPECT_NEAR(glm::determinant(found), 1.0f, 1e-5f) << c.rule;
  }
}

// The sample game's first-person torso: the body's torso with its texture one unit further in
// v. Paired through the offset (0, 1) it follows the body to the big-breasted variant.
TEST(TwinPairing, TheSampleGamesFirstPersonTorsoFollowsTheShapedBody) {
  testkit::SampleGameOptions options;
  testkit::SampleGame sample_game;
  const testkit::SampleGameBuilder builder(options, sample_game);
  testkit::HumanoidDetail detail = testkit::sample_player_detail();
  detail.lods = 1;
  const auto bodies = testkit::breast_variant_bodies(testkit::sample_player_shape(builder, true), detail);
  // Must be given the same number of detail levels as the bodies were built with, or the torso
  // index would point at another part.
  const testkit::BodyLayout layout = testkit::body_layout(detail.lods);
  const std::uint32_t torso = layout.torso[0];
  // A copy, so that shifting its texture below leaves the body's own torso as it was.
  testkit::MeshPart first_person = bodies[0].parts[torso];
  for (glm::vec2& uv : first_person.uv0) uv.y += 1.0f;
  auto body = read_glb_mesh(testkit::parts_glb(bodies[0].parts, {}));
  auto twin = read_glb_mesh(testkit::parts_glb(std::vector<testkit::MeshPart>{first_person}, {}));
  ASSERT_TRUE(body.has_value());
  ASSERT_TRUE(twin.has_value());

  // The twin's GLB holds the torso alone, as submesh 0, while in the body it is one part among
  // several.
  const TwinSubmeshPair submeshes[] = {{0, torso}};
  const auto pairs = pair_twin_vertices(*twin, *body, submeshes, {0.0f, 1.0f});
  ASSERT_EQ(pairs.size(), first_person.positions.size());
  // Lists for all body parts, not just the torso, because a pair refers to its body vertex by the
  // submesh number in the whole body.
  MorphedPositions game, shaped;
  for (const auto& part : bodies[0].parts) game.push_back(part.positions);
  for (const auto& part : bodies.back().parts) shaped.push_back(part.positions);
  const MorphedPositions moved = move_twin_vertices(pairs, glb_submeshes(*twin), game, shaped);
  float farthest_moved = 0.0f;
  for (std::size_t v = 0; v < first_person.positions.size(); ++v) {
    // a twin vertex on a texture seam may follow the seam's other body vertex at the same place
    expect_near(moved[0][v], shaped[torso][v], 1e-5f, "torso vertex " + std::to_string(v));
    // Measured from the rest position, so that the check after the loop fails if shaped and
    // unshaped torso were alike and the comparison above proved nothing.
    farthest_moved = std::max(farthest_moved, glm::length(moved[0][v] - first_person.positions[v]));
  }
  EXPECT_GT(farthest_moved, 0.01f) << "the breasts grew";
}

}  // namespace twins_test
}  // namespace tvl::red4
