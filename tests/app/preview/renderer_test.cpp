/*
 * Checks the data that the preview renderer prepares on the CPU, with no drawing involved. Meshes
 * go in as views over local arrays, and the merged vertices, indices, wire edges and floor grid
 * that come out are compared with values worked out by hand. The producer tests call setters on a
 * default-built PreviewRenderer and read back its queued slots, where a later call replaces what
 * an earlier one left. The tests share no state, so they can run in any order.
 */
#include "app/render/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace tvl::app::preview::renderer_test {

using glm::vec2;
using glm::vec3;

// Compares per component with a small tolerance, since normalising rounds. A NaN component fails
// too, because EXPECT_NEAR needs the difference to be at most the tolerance, so a zero vector that
// was normalised by mistake shows up here.
void expect_near(vec3 actual, vec3 expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

TEST(PreviewBuffers, NormalsAreAreaWeightedOverFullTriplesOnly) {
  // vertex 0 is shared by a large triangle facing +z and a small one facing +x; vertex 5 is
  // used by no triangle; the trailing index 4 (a partial triple) adds no normal
  const vec3 positions[] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 1}, {0, 1, 0}, {9, 9, 9}};
  // Two full triples and one index left over. The order 0, 4, 3 gives the small triangle its +x
  // normal; 0, 3, 4 would turn it to -x.
  const uint32_t indices[] = {0, 1, 2, 0, 4, 3, 4};
  const PreviewMesh mesh{.positions = positions, .indices = indices};
  const PreviewBuffers out = build_preview_buffers({&mesh, 1});
  // Fatal, because the checks below read up to vertices[5].
  ASSERT_EQ(out.vertices.size(), 6u);
  // face normals: (2,0,0)x(0,2,0) = (0,0,4); (0,1,0)x(0,0,1) = (1,0,0)
  expect_near(out.vertices[0].normal, glm::normalize(vec3(1, 0, 4)), "shared vertex");
  expect_near(out.vertices[1].normal, vec3(0, 0, 1), "large triangle only");
  expect_near(out.vertices[3].normal, vec3(1, 0, 0), "small triangle only");
  expect_near(out.vertices[4].normal, vec3(1, 0, 0), "partial triple adds nothing");
  expect_near(out.vertices[5].normal, vec3(0), "unused vertex");
  expect_near(out.vertices[5].pos, vec3(9, 9, 9), "position kept");
  // The leftover index adds no normal but is still copied to the output.
  EXPECT_EQ(out.indices, (std::vector<uint32_t>{0, 1, 2, 0, 4, 3, 4}));
  EXPECT_FALSE(out.bounds.has_value());
}

// The edges (1,1,1) and (2,2,2) are parallel, so their cross product is zero. The result must stay
// a zero vector rather than become the NaN that dividing by a zero length gives.
TEST(PreviewBuffers, DegenerateTrianglesGiveZeroNormals) {
  const vec3 positions[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  const uint32_t indices[] = {0, 1, 2, 0, 1};
  const PreviewMesh mesh{.positions = positions, .indices = indices};
  const PreviewBuffers out = build_preview_buffers({&mesh, 1});
  for (const PreviewVertex& v : out.vertices) expect_near(v.normal, vec3(0), "collinear");
  EXPECT_EQ(out.indices.size(), 5u);  // 3k + 2: every index uploaded
}

// The second mesh's indices are shifted by the three vertices before it: {0, 1, 2, 2, 1, 3}
// becomes {3, 4, 5, 5, 4, 6}. The optional per-vertex lists are matched by position within their
// own mesh, and vertices past a list's end get zero.
TEST(PreviewBuffers, IndicesOffsetAcrossMeshesAndShortListsGiveZero) {
  const vec3 first_positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const uint32_t first_indices[] = {0, 1, 2};
  const float weights[] = {0.5f};                       // shorter than the positions
  const vec2 uvs[] = {{0.1f, 0.2f}, {0.3f, 0.4f}};      // shorter too
  const float blur[] = {0.25f, 0.5f, 0.75f, 1.0f};      // longer: the extra value is unused
  const vec3 second_positions[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  const uint32_t second_indices[] = {0, 1, 2, 2, 1, 3};
  const PreviewMesh meshes[] = {
      {.positions = first_positions, .indices = first_indices, .weights = weights, .uvs = uvs, .blur = blur},
      {.positions = second_positions, .indices = second_indices}};
  const PreviewBuffers out = build_preview_buffers(meshes);
  ASSERT_EQ(out.vertices.size(), 7u);
  EXPECT_EQ(out.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 5, 4, 6}));
  const float expected_weight[] = {0.5f, 0, 0, 0, 0, 0, 0};
  const vec2 expected_uv[] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  const float expected_blur[] = {0.25f, 0.5f, 0.75f, 0, 0, 0, 0};
  // Exact comparison works here because these values are carried over without arithmetic.
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(out.vertices[i].weight, expected_weight[i]) << i;
    EXPECT_EQ(out.vertices[i].uv, expected_uv[i]) << i;
    EXPECT_EQ(out.vertices[i].blur, expected_blur[i]) << i;
  }
  // Vertex 6 is the second mesh's vertex 3, used only by its triangle (2, 1, 3). The edges
  // (1,-1,0) and (1,0,0) give (0,0,1), which holds only if the normals are computed from that
  // mesh's own positions.
  expect_near(out.vertices[6].normal, vec3(0, 0, 1), "second mesh's own normals");
}

TEST(PreviewBuffers, AnIndexPastThePositionsIsAnInternalFailure) {
  const vec3 positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Three positions allow indices 0 to 2, so 3 is the first value out of range.
  const uint32_t indices[] = {0, 1, 3};
  const PreviewMesh mesh{.positions = positions, .indices = indices};
  EXPECT_THROW(build_preview_buffers({&mesh, 1}), std::logic_error);
}

// Two submeshes but one position list: only the first pair is built, so the second submesh adds
// neither vertices nor indices. This route supplies no weights, which leaves them at zero.
TEST(PreviewBuffers, SubmeshesPairWithTheShorterList) {
  std::vector<morph::Submesh> submeshes(2);
  submeshes[0].indices = {0, 1, 2};
  submeshes[1].indices = {0, 1, 2};
  const std::vector<std::vector<vec3>> positions = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  const PreviewBuffers out = preview_meshes_from_submeshes(submeshes, positions);
  EXPECT_EQ(out.vertices.size(), 3u);
  EXPECT_EQ(out.indices, (std::vector<uint32_t>{0, 1, 2}));
  expect_near(out.vertices[2].normal, vec3(0, 0, 1), "normal");
  EXPECT_EQ(out.vertices[1].weight, 0.0f);
}

// One input index list and the line list expected from it, in which two consecutive entries make
// one line.
struct EdgeCase {
  const char* rule;
  std::vector<uint32_t> indices;
  std::vector<uint32_t> lines;
};

// Each edge is written with its lower index first, which is how 2-1 and 1-2 are recognised as the
// same edge. Triangle {2, 0, 1} therefore gives 0-2, 0-1, 1-2, in the order its sides are walked.
TEST(WireEdges, EachEdgeOnceInFirstSeenOrder) {
  const EdgeCase cases[] = {
      {"fewer than three indices", {0, 1}, {}},
      {"one triangle", {2, 0, 1}, {0, 2, 0, 1, 1, 2}},
      {"a shared edge once", {0, 1, 2, 2, 1, 3}, {0, 1, 1, 2, 0, 2, 1, 3, 2, 3}},
      {"a trailing partial triple adds none", {0, 1, 2, 3, 4}, {0, 1, 1, 2, 0, 2}},
      {"the same triangle twice", {0, 1, 2, 1, 2, 0}, {0, 1, 1, 2, 0, 2}},
  };
  for (const EdgeCase& c : cases) EXPECT_EQ(wire_edges(c.indices), c.lines) << c.rule;
}

TEST(FloorGrid, HundredVerticesCyanEveryMetre) {
  // The grid is centred on (0.5, -1) at height 0.02. It has 25 offsets in two directions, so 50
  // lines of two vertices each, with no vertex shared between lines.
  const PreviewBuffers grid = floor_grid_buffers({0.5f, -1.0f}, 0.02f);
  ASSERT_EQ(grid.vertices.size(), 100u);
  ASSERT_EQ(grid.indices.size(), 100u);
  for (uint32_t n = 0; n < 100; ++n) EXPECT_EQ(grid.indices[n], n);
  for (int line = 0; line < 50; ++line) {
    const PreviewVertex& a = grid.vertices[2 * line];
    const PreviewVertex& b = grid.vertices[2 * line + 1];
    const int j = line / 2 - 12;
    const float o = static_cast<float>(j) * 0.25f;
    const bool along_y = line % 2 == 0;
    const vec3 from = along_y ? vec3(0.5f + o, -4.0f, 0.02f) : vec3(-2.5f, -1.0f + o, 0.02f);
    const vec3 to = along_y ? vec3(0.5f + o, 2.0f, 0.02f) : vec3(3.5f, -1.0f + o, 0.02f);
    expect_near(a.pos, from, "line start");
    expect_near(b.pos, to, "line end");
    // Every fourth line is a whole metre from the centre. The test also works for negative j,
    // since -12 % 4 is 0 and -3 % 4 is -3.
    const vec3 colour = j % 4 == 0 ? kCyan : kMinorGridLine;
    // Grid vertices carry their line colour in the normal field.
    EXPECT_EQ(a.normal, colour) << j;
    EXPECT_EQ(b.normal, colour) << j;
    EXPECT_EQ(a.weight + a.blur + a.uv.x + a.uv.y, 0.0f);
  }
}

TEST(Shading, ParsesExactlyTheThreeNames) {
  const std::pair<const char*, std::optional<Shading>> cases[] = {
      {"flat", Shading::Flat}, {"shaded", Shading::Shaded}, {"mesh", Shading::Mesh},
      {"Flat", std::nullopt},  {"", std::nullopt},           {"wire", std::nullopt}, {"mesh ", std::nullopt}};
  // The match is exact: case counts and a trailing space is not trimmed.
  for (const auto& [name, shading] : cases) EXPECT_EQ(parse_shading(name), shading) << name;
  for (Shading s : {Shading::Flat, Shading::Shaded, Shading::Mesh}) EXPECT_EQ(parse_shading(shading_name(s)), s);
  // The numeric values are pinned as well, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(Shading::Flat), 0);
  EXPECT_EQ(static_cast<int>(Shading::Shaded), 1);
  EXPECT_EQ(static_cast<int>(Shading::Mesh), 2);
}

TEST(Producers, LatestQueuedUploadWins) {
  PreviewRenderer r;
  PreviewBuffers first, second;
  first.indices = {0, 1, 2};
  second.indices = {3, 4, 5};
  set_body_mesh(r, first);
  set_body_mesh(r, second);
  // The body slot holds buffers directly, while the other slots tested here can hold either data
  // or a Removal. A removal replaces a waiting upload, and an upload replaces a waiting removal.
  EXPECT_EQ(r.queued_body->indices, second.indices);
  set_head_mesh(r, first);
  set_head_mesh(r, Removal{});
  EXPECT_TRUE(std::holds_alternative<Removal>(*r.queued_head));
  set_nipple_overlay_mesh(r, Removal{});
  set_nipple_overlay_mesh(r, second);
  EXPECT_EQ(std::get<PreviewBuffers>(*r.queued_nipple_overlay).indices, second.indices);
  set_skin_texture(r, SkinImage{.width = 1, .height = 1, .rgba = {1, 2, 3, 4}});
  set_skin_texture(r, SkinImage{.width = 1, .height = 1, .rgba = {5, 6, 7, 8}});
  EXPECT_EQ(std::get<SkinImage>(*r.queued_skin).rgba, (std::vector<uint8_t>{5, 6, 7, 8}));
  set_skin_texture(r, Removal{});
  EXPECT_TRUE(std::holds_alternative<Removal>(*r.queued_skin));
}

TEST(PreviewRendererRecord, StartsEmpty) {
  const PreviewRenderer r;
  EXPECT_EQ(r.garment_low, 0.0f);
  EXPECT_EQ(r.garment_high, 1.0f);
  EXPECT_EQ(r.transition.phase, GarmentTransition::Phase::Idle);
  EXPECT_FALSE(r.blur_targets.has_value());
  EXPECT_EQ(r.skin_texture, 0u);
  // With every slot empty, a new renderer has no upload or removal waiting.
  EXPECT_FALSE(r.queued_body || r.queued_head || r.queued_garment || r.queued_nipple_overlay || r.queued_skin);
}

}  // namespace tvl::app::preview::renderer_test
