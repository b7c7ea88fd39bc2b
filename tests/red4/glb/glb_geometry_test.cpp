/*
 * Checks how changed positions and texture coordinates are written back into a GLB, mostly by
 * comparing the written file with the one read. A test typically builds a scene in memory, reads
 * it into a GlbMesh, edits the game-axis positions, writes them, and reads the result as a mesh or
 * a bare container. The container form exposes raw JSON and BIN, so a test can tell which bytes
 * moved. The file holds glTF axes, so expected bounds and normals are given in those. Normal
 * transfer and welding are also tested alone, because the results at a seam depend on both.
 */
#include "red4/glb/geometry.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "tests/red4/glb/glb_test_support.h"

namespace tvl::red4 {
namespace {

using namespace glb_test;

// Reads the stored normals straight from BIN, still in glTF axes. The normal accessor is optional,
// so callers pass only primitives that were built with normals.
std::vector<glm::vec3> file_normals(const GlbMesh& mesh, std::size_t primitive) {
  return read_vec3_values(mesh.primitives[primitive].normal->view, mesh.bin);
}

// Two quads side by side in the game x-y plane whose shared edge is split (a seam): left
// vertices 0-3, right vertices 4-7; 1 sits on 4 and 2 on 7. Right-hand normals lean towards +x.
testkit::GlbBuildPrimitive seam_strip() {
  testkit::GlbBuildPrimitive strip;
  const glm::vec3 game[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
  for (glm::vec3 p : game) strip.positions.push_back(gltf_from_game(p));
  // Game up (z) is glTF y, so this is (0.1, 1, 0) normalised. The two sides of the seam therefore
  // start with different normals at the same positions.
  const glm::vec3 leaning = glm::normalize(gltf_from_game({0.1f, 0, 1}));
  strip.normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, leaning, leaning, leaning, leaning};
  // No triangle uses vertices from both quads, so only equal positions connect the two halves.
  strip.indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  return strip;
}

TEST(GlbGeometry, UnchangedPositionsKeepTheFile) {
  testkit::GlbBuildPrimitive first = quad_primitive();
  first.uv_bounds = true;
  testkit::GlbBuildPrimitive second = seam_strip();
  // Left vertices follow joint 0 and right ones joint 1 at full weight, so the untouched file also
  // carries skin data that must come through.
  set_primitive_influences(second, InfluenceLists{{{0, 1}}, {{0, 1}}, {{0, 1}}, {{0, 1}}, {{1, 1}}, {{1, 1}}, {{1, 1}}, {{1, 1}}});
  testkit::GlbBuildScene scene = one_mesh("body", {first, second});
  scene.skin = chain_skin(2);
  const GlbMesh mesh = read_ok(testkit::build_glb(scene));

  auto written = write_glb_positions(mesh, game_positions(mesh));
  ASSERT_TRUE(written.has_value()) << format_error(written);
  // The whole file is compared, JSON included, so even rewritten bounds with other number forms or
  // a changed key order would fail here.
  EXPECT_EQ(*written, write_glb_container(mesh.json, mesh.bin));

  // texture coordinates written with their own values change nothing either
  GlbWriteOptions same_uvs{0, std::vector<std::optional<std::vector<glm::vec2>>>{first.uv0, std::nullopt}};
  // The first primitive passes its own uv0 back and the second passes nullopt, which leaves its
  // texture coordinates alone. Both paths have to end in the same BIN.
  auto with_uvs = write_glb_geometry(mesh, game_positions(mesh), same_uvs);
  ASSERT_TRUE(with_uvs.has_value());
  auto reread = parse_glb_container(*with_uvs);
  EXPECT_EQ(reread->bin, mesh.bin);
}

TEST(GlbGeometry, WhatRealMeshesCarryBesideTheGeometryKeepsItsBytes) {
  const GlbMesh mesh = read_ok(testkit::build_glb(rich_quad_scene()));
  MorphedPositions moved = game_positions(mesh);
  moved[0][2].z += 0.25f;  // lift one corner: positions, bounds and normals change
  auto written = write_glb_positions(mesh, moved);
  ASSERT_TRUE(written.has_value()) << format_error(written);
  auto after = parse_glb_container(*written);
  ASSERT_TRUE(after.has_value());

  // the bytes of an accessor's buffer view
  const auto view_bytes = [](const Json& json, const Bytes& bin, std::size_t accessor) {
    // Goes from accessor to buffer view and ignores the accessor's own byteOffset, so the complete
    // view is compared, including bytes that the accessor does not address. A view without
    // byteOffset starts at 0.
    const Json& view = json["bufferViews"][json["accessors"][accessor]["bufferView"].get<std::size_t>()];
    const std::size_t offset = view.value("byteOffset", std::size_t{0}), length = view["byteLength"].get<std::size_t>();
    return Bytes(bin.begin() + static_cast<std::ptrdiff_t>(offset), bin.begin() + static_cast<std::ptrdiff_t>(offset + length));
  };
  const Json& before_primitive = mesh.json["meshes"][0]["primitives"][0];
  const Json& after_primitive = after->json["meshes"][0]["primitives"][0];
  // Three things must hold for an attribute the writer has no business with: the primitive still
  // names the same accessor, the accessor's JSON is equal, and the bytes behind it are equal.
  for (const char* attribute : {"TANGENT", "COLOR_0", "JOINTS_0", "WEIGHTS_0", "JOINTS_1", "WEIGHTS_1", "TEXCOORD_0"}) {
    SCOPED_TRACE(attribute);
    const std::size_t accessor = before_primitive["attributes"][attribute].get<std::size_t>();
    EXPECT_EQ(after_primitive["attributes"][attribute], before_primitive["attributes"][attribute]);
    EXPECT_EQ(view_bytes(after->json, after->bin, accessor), view_bytes(mesh.json, mesh.bin, accessor));
    EXPECT_EQ(after->json["accessors"][accessor], mesh.json["accessors"][accessor]);
  }
  // The target's accessor is also called POSITION but belongs to the morph target, so it must not
  // be rewritten along with the base positions.
  const std::size_t target = before_primitive["targets"][0]["POSITION"].get<std::size_t>();
  EXPECT_EQ(after_primitive["targets"], before_primitive["targets"]);
  EXPECT_EQ(view_bytes(after->json, after->bin, target), view_bytes(mesh.json, mesh.bin, target)) << "the morph target";
  EXPECT_EQ(after_primitive["material"], before_primitive["material"]);
  EXPECT_EQ(after->json["materials"], mesh.json["materials"]);
  EXPECT_EQ(after->json["skins"], mesh.json["skins"]);
  // and the geometry did change
  const std::size_t position = before_primitive["attributes"]["POSITION"].get<std::size_t>();
  // Without this check a writer that returned its input unchanged would pass all the comparisons
  // above.
  EXPECT_NE(view_bytes(after->json, after->bin, position), view_bytes(mesh.json, mesh.bin, position));
}

TEST(GlbGeometry, MovedPositionsBoundsAndNormals) {
  const GlbMesh mesh = read_ok(testkit::build_glb(one_mesh("strip", {seam_strip()})));
  MorphedPositions moved = game_positions(mesh);
  // Vertex 5 belongs to triangle 4-5-6 only, so that is the one face whose direction changes.
  moved[0][5] = {2, 0, 0.5f};  // lift the outer corner of the right quad

  auto written = write_glb_positions(mesh, moved);
  ASSERT_TRUE(written.has_value()) << format_error(written);
  const GlbMesh result = read_ok(*written);
  // Exact equality is fair here: the axis change only swaps components and flips a sign, so
  // nothing is rounded on the way out and back.
  EXPECT_EQ(glb_submeshes(result)[0].positions, moved[0]);

  // bounds are the new glTF-axis extremes, f32 values widened exactly
  const Json& accessor = result.json.at("accessors").at(0);
  // Lifting game z to 0.5 raises the glTF y maximum to 0.5. Game y from 0 to 1 becomes glTF z from
  // 0 to -1, hence the minimum of -1.
  EXPECT_EQ(accessor.at("min"), Json::parse("[0.0,0.0,-1.0]"));
  EXPECT_EQ(accessor.at("max"), Json::parse("[2.0,0.5,0.0]"));

  // the moved corner's welded neighbourhood turns; vertices whose faces kept their direction
  // keep their authored normals bit for bit
  const std::vector<glm::vec3> before = file_normals(mesh, 0);
  const std::vector<glm::vec3> after = file_normals(result, 0);
  // Face 4-5-6 turns its own corners, and vertex 1 turns with them because it sits on 4. Vertex 7
  // is only in face 4-6-7, which stays flat, so 7 and its twin 2 keep their normals, as do 0 and
  // 3.
  for (std::size_t v : {0u, 2u, 3u, 7u}) EXPECT_EQ(after[v], before[v]) << "vertex " << v;
  for (std::size_t v : {1u, 4u, 5u, 6u}) {
    EXPECT_NE(after[v], before[v]) << "vertex " << v;
    EXPECT_NEAR(glm::length(after[v]), 1.0f, 1e-6f) << "vertex " << v;
  }
  // the seam's split normals turn by one rotation and stay split
  EXPECT_NEAR(glm::dot(after[1], after[4]), glm::dot(before[1], before[4]), 1e-6f);
  EXPECT_NE(after[1], after[4]);

  // the file's normals are exactly what the transfer computes from the old and new positions
  std::vector<glm::vec3> old_gltf = read_vec3_values(mesh.primitives[0].position.view, mesh.bin);
  std::vector<glm::vec3> new_gltf = read_vec3_values(result.primitives[0].position.view, result.bin);
  EXPECT_EQ(after, transfer_normals(old_gltf, new_gltf, mesh.primitives[0].indices, before));
}

TEST(GlbGeometry, NormalTransferRule) {
  const std::vector<std::uint32_t> triangle = {0, 1, 2};
  const std::vector<glm::vec3> flat = {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}};  // faces +y
  // Raising the second corner by 1 changes the cross product of the two edges from (0, 1, 0) to
  // (-1, 1, 0), which is a 45 degree turn.
  const std::vector<glm::vec3> tilted = {{0, 0, 0}, {1, 1, 0}, {0, 0, -1}};
  const std::vector<glm::vec3> flipped = {{0, 0, 0}, {0, 0, -1}, {1, 0, 0}};  // faces -y
  const std::vector<glm::vec3> collapsed = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  // The first normal has length 2 on purpose: it shows that an unturned normal is not even
  // renormalised, while a turned one is.
  const std::vector<glm::vec3> authored = {{0, 2, 0}, {0, 1, 0}, {0.6f, 0.8f, 0}};

  // unchanged orientation keeps authored normals exactly, unnormalised ones included
  EXPECT_EQ(transfer_normals(flat, flat, triangle, authored), authored);
  // a collapsed face has no direction to follow
  EXPECT_EQ(transfer_normals(flat, collapsed, triangle, authored), authored);
  // a tilt of 45 degrees about z turns every normal by it and normalises the result
  const std::vector<glm::vec3> turned = transfer_normals(flat, tilted, triangle, authored);
  const float s = std::sqrt(0.5f);
  EXPECT_NEAR(glm::distance(turned[0], glm::vec3(-s, s, 0)), 0.0f, 1e-6f);
  EXPECT_NEAR(glm::distance(turned[2], glm::normalize(glm::vec3(0.6f * s - 0.8f * s, 0.6f * s + 0.8f * s, 0))), 0.0f,
              1e-6f);
  // a face turned over gets a half turn
  const std::vector<glm::vec3> over = transfer_normals(flat, flipped, triangle, authored);
  // Two opposite directions do not fix the axis of the half turn. A +y normal ends at -y about any
  // axis perpendicular to it, whereas the slanted third normal would depend on the axis, so it is
  // not checked.
  EXPECT_NEAR(glm::distance(over[1], glm::vec3(0, -1, 0)), 0.0f, 1e-6f);
  // a trailing partial triangle is ignored
  const std::vector<std::uint32_t> with_tail = {0, 1, 2, 0, 1};
  EXPECT_EQ(transfer_normals(flat, tilted, with_tail, authored), turned);
}

TEST(GlbGeometry, WeldGroups) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* rule;
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> groups;
  } cases[] = {
      {"same 0.01 mm cell", {{0.1000004f, 0, 0}, {0.1000001f, 0, 0}}, {0, 0}},
      {"neighbouring cells", {{0.10001f, 0, 0}, {0.10003f, 0, 0}}, {0, 1}},
      {"numbered by first appearance", {{5, 0, 0}, {1, 0, 0}, {5, 0, 0}, {3, 0, 0}, {1, 0, 0}}, {0, 1, 0, 2, 1}},
      {"rounded to the nearest cell", {{0.000004f, 0, 0}, {-0.000004f, 0, 0}, {-0.000006f, 0, 0}}, {0, 0, 1}},
      {"negative zero is zero", {{0, 0, 0}, {-0.0f, -0.0f, -0.0f}}, {0, 0}},
      {"NaN counts as zero", {{0, 0, 0}, {nan, nan, nan}}, {0, 0}},
      {"saturated", {{1e30f, -1e30f, 0}, {2e30f, -3e30f, 0}, {1e30f, 1e30f, 0}}, {0, 0, 1}},
      {"every axis counts", {{1, 2, 3}, {1, 2, 4}, {1, 3, 3}, {2, 2, 3}}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(weld_ids(c.positions), c.groups) << c.rule;

  // many vertices, most repeated: ids stay dense and stable
  std::vector<glm::vec3> grid;
  // The 1000 distinct x values lie 100 cells apart and repeat five times, so vertex 1000 must get
  // id 0 again and vertex 1001 id 1.
  for (int i = 0; i < 5000; ++i) grid.push_back({static_cast<float>(i % 1000) * 0.001f, 0.5f, -0.25f});
  const std::vector<std::uint32_t> ids = weld_ids(grid);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(ids[i], static_cast<std::uint32_t>(i % 1000)) << i;
}

TEST(GlbGeometry, PrimitiveWithoutNormals) {
  testkit::GlbBuildPrimitive bare = quad_primitive();
  bare.normals.clear();
  const GlbMesh mesh = read_ok(testkit::build_glb(one_mesh("bare", {bare})));
  MorphedPositions moved = game_positions(mesh);
  // In glTF axes this corner is (-1, -1, 1), which sets the new minimum x and y and the new
  // maximum z; the minimum z of -1 still comes from the corners that did not move.
  moved[0][0] = {-1, -1, -1};
  auto written = write_glb_positions(mesh, moved);
  ASSERT_TRUE(written.has_value());
  auto file = parse_glb_container(*written);

  // only the position bytes and the position bounds changed
  const AccessorView& view = mesh.primitives[0].position.view;
  Bytes expected_bin = mesh.bin;
  const glm::vec3 gltf = gltf_from_game(moved[0][0]);
  // Vertex 0 is the first element of the view, so its 12 bytes sit at the view's offset and no
  // stride is needed.
  std::memcpy(expected_bin.data() + view.offset, &gltf, 12);
  EXPECT_EQ(file->bin, expected_bin);
  Json expected_json = mesh.json;
  expected_json["accessors"][0]["min"] = Json::parse("[-1.0,-1.0,-1.0]");
  expected_json["accessors"][0]["max"] = Json::parse("[1.0,0.0,1.0]");
  EXPECT_EQ(file->json, expected_json);
}

TEST(GlbGeometry, TextureCoordinates) {
  testkit::GlbBuildPrimitive with_bounds = quad_primitive();
  with_bounds.uv_bounds = true;
  with_bounds.uv1 = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
  testkit::GlbBuildPrimitive without_bounds = quad_primitive();
  const GlbMesh mesh = read_ok(testkit::build_glb(one_mesh("m", {with_bounds, without_bounds})));
  // Extremes are taken per component: u runs from -2 to 1 with the NaN skipped, while v of that
  // same vertex still counts and gives the maximum of 3.
  const std::vector<glm::vec2> fresh = {{0.5f, 0.25f}, {-2, 0.1f}, {std::nanf(""), 3}, {1, 0}};

  for (std::uint32_t set : {0u, 1u}) {
    GlbWriteOptions options{set, std::vector<std::optional<std::vector<glm::vec2>>>{fresh, std::nullopt}};
    auto written = write_glb_geometry(mesh, game_positions(mesh), options);
    ASSERT_TRUE(written.has_value()) << format_error(written);
    const GlbMesh result = read_ok(*written);
    const std::uint64_t accessor = result.primitives[0].uv_sources[set]->accessor;
    // NaN is no minimum or maximum, and values are f32 widened
    EXPECT_EQ(result.json.at("accessors").at(accessor).at("min"), Json::array({-2.0, json_f32(0.0f)})) << set;
    EXPECT_EQ(result.json.at("accessors").at(accessor).at("max"), Json::array({1.0, 3.0})) << set;
    const auto& read_back = set == 0 ? result.primitives[0].uv0 : result.primitives[0].uv1;
    // NaN is unequal to itself, so the lists cannot be compared whole; the NaN entry gets its own
    // check.
    EXPECT_EQ((*read_back)[1], fresh[1]);
    EXPECT_TRUE(std::isnan((*read_back)[2].x));
    EXPECT_EQ(result.primitives[1].uv0, mesh.primitives[1].uv0);
  }
  GlbWriteOptions second{0, std::vector<std::optional<std::vector<glm::vec2>>>{std::nullopt, fresh}};
  auto written = write_glb_geometry(mesh, game_positions(mesh), second);
  ASSERT_TRUE(written.has_value());
  const GlbMesh result = read_ok(*written);
  EXPECT_EQ(result.primitives[1].uv0->at(3), fresh[3]);
  const Json& unbounded = result.json.at("accessors").at(result.primitives[1].uv_sources[0]->accessor);
  // Texture coordinate bounds are refreshed only where the accessor already had them. Position
  // bounds differ: they are added when missing, as BoundsKeyPlacement shows.
  EXPECT_FALSE(unbounded.contains("min") || unbounded.contains("max"));
  EXPECT_EQ(result.json.at("accessors").at(0), mesh.json.at("accessors").at(0)) << "positions unmoved, bounds untouched";
}

TEST(GlbGeometry, Refusals) {
  const GlbMesh mesh = read_ok(testkit::build_glb(one_mesh("m", {quad_primitive(), quad_primitive()})));
  const MorphedPositions same = game_positions(mesh);
  const std::vector<glm::vec2> four_uvs(4, glm::vec2(0.5f));
  using Uvs = std::vector<std::optional<std::vector<glm::vec2>>>;
  auto refusal = [&](const MorphedPositions& positions, const GlbWriteOptions& options) {
    return format_error(write_glb_geometry(mesh, positions, options));
  };
  EXPECT_EQ(refusal({same[0], same[1], same[1]}, {}), "expected 2 submeshes, got 3");
  EXPECT_EQ(refusal({same[0]}, {}), "expected 2 submeshes, got 1");
  // An unusable texture set and a texture list of the wrong length share the submesh count
  // message, whose second number counts the position lists, here 2.
  EXPECT_EQ(refusal(same, {2, Uvs{four_uvs, std::nullopt}}), "expected 2 submeshes, got 2") << "texture set 2";
  EXPECT_EQ(refusal(same, {0, Uvs{four_uvs}}), "expected 2 submeshes, got 2") << "texture lists for one primitive";
  EXPECT_EQ(refusal({same[0], {same[1][0], same[1][1], same[1][2]}}, {}), "m#1: expected 4 vertices, got 3");
  // The quads carry only uv0, so values for set 1 have no accessor to go into; the write is
  // refused and no accessor is added.
  EXPECT_EQ(refusal(same, {1, Uvs{std::nullopt, four_uvs}}), "m#1: no float texture coordinates");
  EXPECT_EQ(refusal(same, {0, Uvs{std::vector<glm::vec2>(2), std::nullopt}}),
            "m#0: expected 4 texture coordinates, got 2");
}

TEST(GlbGeometry, BoundsKeyPlacement) {
  // an accessor without bounds gets them at its end; bounds it had keep their place
  testkit::GlbBuildPrimitive quad = quad_primitive();
  const GlbMesh mesh = read_ok(edited_glb(one_mesh("m", {quad}), [](Json& d) {
    Json& position = d["accessors"][0];
    // Erasing both bounds and setting max again puts max after type, and the name added next
    // follows it. The accessor then has a max in the middle and no min.
    position.erase("min");
    position.erase("max");
    d["accessors"][0]["max"] = Json::array({9, 9, 9});
    d["accessors"][0]["name"] = "positions";
  }));
  MorphedPositions moved = game_positions(mesh);
  // Game z of 0.3 becomes glTF y, the new maximum on that axis, so the stale 9 must be replaced.
  moved[0][1] = {0.1f, 0, 0.3f};
  auto file = parse_glb_container(*write_glb_positions(mesh, moved));
  std::vector<std::string> keys;
  for (const auto& [key, value] : file->json["accessors"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bufferView", "componentType", "count", "type", "max", "name", "min"}));
  // The expected number is the float 0.3f widened to double, which differs from the double 0.3.
  EXPECT_EQ(file->json["accessors"][0]["max"][1].get<double>(), static_cast<double>(0.3f));
}

}  // namespace
}  // namespace tvl::red4
