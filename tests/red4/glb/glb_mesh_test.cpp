/*
 * Checks what reading a GLB yields: primitive names, geometry, texture coordinates, joint
 * influences and skin joints, as well as the exact text of refusals. Most tests build a valid
 * scene, edit its JSON through edited_glb where the builder cannot express the case, and then read
 * the bytes. The primitives that come out feed the submesh helpers, which convert positions to
 * game axes and copy out influences and texture coordinates. Malformed optional data is often read
 * as absent, whereas layout numbers and geometry that cannot be used make the read fail.
 */
#include "red4/glb/mesh.h"

#include <cmath>
#include <limits>

#include <type_traits>

#include <gtest/gtest.h>

#include "core/morph/evaluate.h"
#include "tests/red4/glb/glb_test_support.h"

namespace tvl::red4 {
namespace {

using namespace glb_test;

// Shaped positions pass from the morph engine to the write-back without a copy.
static_assert(std::is_same_v<MorphedPositions, morph::MorphedPositions>);

// Keeps the order of the primitives in the mesh, so the naming test checks their sequence as well
// as the names.
std::vector<std::string> primitive_names(const GlbMesh& mesh) {
  std::vector<std::string> names;
  for (const GlbPrimitive& primitive : mesh.primitives) names.push_back(primitive.name);
  return names;
}

// A mesh with several primitives adds #0, #1 and so on to its name, and one with a single
// primitive adds nothing. An unnamed mesh is called mesh_ plus its index in the file.
TEST(GlbMeshReading, PrimitiveNaming) {
  testkit::GlbBuildScene scene;
  scene.meshes.push_back({"body", {quad_primitive(), quad_primitive(), quad_primitive()}});
  scene.meshes.push_back({"single", {quad_primitive()}});
  scene.meshes.push_back({std::nullopt, {quad_primitive()}});
  scene.meshes.push_back({std::nullopt, {quad_primitive(), quad_primitive()}});
  // Yields no primitive and so no name, but still takes index 4, which is why the next fallback
  // name is mesh_5 and not mesh_4.
  scene.meshes.push_back({"empty", {}});
  scene.meshes.push_back({"numbered", {quad_primitive()}});
  // A name that is a number is treated like a missing one, so "numbered" falls back to its index.
  const Bytes bytes = edited_glb(scene, [](Json& document) { document["meshes"][5]["name"] = 5; });
  EXPECT_EQ(primitive_names(read_ok(bytes)),
            (std::vector<std::string>{"body#0", "body#1", "body#2", "single", "mesh_2", "mesh_3#0", "mesh_3#1",
                                      "mesh_5"}));
}

TEST(GlbMeshReading, RefusalsAndTolerances) {
  // With one primitive the name has no # suffix, so the messages below start with plain "shirt".
  const testkit::GlbBuildScene scene = one_mesh("shirt", {quad_primitive()});
  // builder layout: accessor 0 POSITION, 1 NORMAL, 2 TEXCOORD_0, 3 indices
  struct Case {
    const char* rule;
    std::function<void(Json&)> edit;
    std::string error;  // empty: reads
  } cases[] = {
      {"mode 4", [](Json& d) { d["meshes"][0]["primitives"][0]["mode"] = 4; }, ""},
      {"mode written as text counts as triangles", [](Json& d) { d["meshes"][0]["primitives"][0]["mode"] = "5"; }, ""},
      {"mode 5", [](Json& d) { d["meshes"][0]["primitives"][0]["mode"] = 5; },
       "shirt: only triangle lists are supported"},
      {"mode 0", [](Json& d) { d["meshes"][0]["primitives"][0]["mode"] = 0; },
       "shirt: only triangle lists are supported"},
      {"no POSITION", [](Json& d) { d["meshes"][0]["primitives"][0]["attributes"].erase("POSITION"); },
       "shirt: no POSITION"},
      {"POSITION as text", [](Json& d) { d["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = "0"; },
       "shirt: no POSITION"},
      {"attributes not an object", [](Json& d) { d["meshes"][0]["primitives"][0]["attributes"] = Json::array(); },
       "shirt: no POSITION"},
      {"primitive not an object", [](Json& d) { d["meshes"][0]["primitives"][0] = 7; }, "shirt: no POSITION"},
      {"POSITION not VEC3", [](Json& d) { d["accessors"][0]["type"] = "VEC2"; }, "accessor 0 is not float VEC3"},
      {"POSITION sparse", [](Json& d) { d["accessors"][0]["sparse"] = Json::object(); }, "accessor 0 is sparse"},
      {"normals short", [](Json& d) { d["accessors"][1]["count"] = 3; }, "shirt: 3 normals for 4 positions"},
      {"NORMAL not VEC3", [](Json& d) { d["accessors"][1]["type"] = "VEC4"; }, "accessor 1 is not float VEC3"},
      {"float indices",
       [](Json& d) {
         // Three floats take 12 bytes where six would take 24. The lower count keeps the accessor
         // inside BIN, so the refusal comes from the component type and not from the length.
         d["accessors"][3]["componentType"] = 5126;
         d["accessors"][3]["count"] = 3;
       },
       "shirt: indices have componentType 5126"},
      {"signed int indices", [](Json& d) { d["accessors"][3]["componentType"] = 5124; }, "unknown componentType 5124"},
      {"indices past BIN", [](Json& d) { d["accessors"][3]["count"] = 1000; }, "accessor 3 exceeds the BIN chunk"},
      {"external buffer", [](Json& d) { d["buffers"][0]["uri"] = "shirt.bin"; },
       "external glTF buffers are not supported; export as .glb"},
      {"TEXCOORD_0 of another form reads as absent", [](Json& d) { d["accessors"][2]["type"] = "VEC3"; }, ""},
      {"TEXCOORD_0 past BIN", [](Json& d) { d["accessors"][2]["byteOffset"] = 4096; }, "accessor 2 exceeds the BIN chunk"},
      // a layout number that is there but no index is refused: read as missing it would move the read
      {"negative view offset", [](Json& d) { d["bufferViews"][2]["byteOffset"] = -1; },
       "accessor 2: byteOffset is not a whole number of at least 0"},
      {"fractional accessor offset", [](Json& d) { d["accessors"][1]["byteOffset"] = 0.5; },
       "accessor 1: byteOffset is not a whole number of at least 0"},
      {"stride as text", [](Json& d) { d["bufferViews"][0]["byteStride"] = "12"; },
       "accessor 0: byteStride is not a whole number of at least 0"},
      {"negative count", [](Json& d) { d["accessors"][3]["count"] = -6; },
       "accessor 3: count is not a whole number of at least 0"},
      {"buffer as text", [](Json& d) { d["bufferViews"][0]["buffer"] = "0"; },
       "accessor 0: buffer is not a whole number of at least 0"},
      {"indices as text", [](Json& d) { d["meshes"][0]["primitives"][0]["indices"] = "3"; },
       "shirt: indices is not an accessor index"},
  };
  // Each case edits a fresh build of the same scene, so the edits do not add up and a refusal can
  // be put down to its one change.
  for (const Case& c : cases) {
    auto mesh = read_glb_mesh(edited_glb(scene, c.edit));
    if (c.error.empty()) EXPECT_TRUE(mesh.has_value()) << c.rule << ": " << format_error(mesh);
    else EXPECT_EQ(format_error(mesh), c.error) << c.rule;
  }

  testkit::GlbBuildPrimitive out_of_range = quad_primitive();
  // Four vertices allow indices 0 to 3, so 4 is the smallest index that must be refused.
  out_of_range.indices.back() = 4;
  EXPECT_EQ(format_error(read_glb_mesh(testkit::build_glb(one_mesh("shirt", {out_of_range})))),
            "shirt: index out of range");
  // Ten bytes are fewer than the 12 of a GLB header, so there is nothing to parse.
  EXPECT_EQ(format_error(read_glb_mesh(Bytes(10, 0))), "not a glTF 2.0 binary file");
}

// The message gives the mesh name without the primitive's # suffix, and the vertex number counts
// within its own primitive. The bad vertex is put in the second primitive to show that the check
// does not stop after the first.
TEST(GlbMeshReading, NonFinitePositionsAreRefusedNamingTheMesh) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* rule;
    std::uint32_t vertex;  // of the second primitive of mesh "body"
    glm::vec3 position;
    std::string error;
  } cases[] = {
      {"NaN in x", 0, {nan, 0, 0}, "body: POSITION of vertex 0 is not finite"},
      {"NaN in z of a later vertex", 2, {1, 0, nan}, "body: POSITION of vertex 2 is not finite"},
      {"+Inf", 3, {0, inf, 0}, "body: POSITION of vertex 3 is not finite"},
      {"-Inf", 1, {-inf, 0, 0}, "body: POSITION of vertex 1 is not finite"},
      {"the largest finite values read", 1, {3.4028235e38f, -3.4028235e38f, 1e-45f}, ""},
  };
  // An empty error text means the file must read. The last case does so with the largest floats of
  // either sign and a tiny denormal, so the check refuses only NaN and infinities, not extreme
  // values.
  for (const Case& c : cases) {
    testkit::GlbBuildPrimitive odd = quad_primitive();
    odd.positions[c.vertex] = c.position;
    const Bytes bytes = testkit::build_glb(one_mesh("body", {quad_primitive(), odd}));
    auto mesh = read_glb_mesh(bytes);
    if (c.error.empty()) EXPECT_TRUE(mesh.has_value()) << c.rule << ": " << format_error(mesh);
    else EXPECT_EQ(format_error(mesh), c.error) << c.rule;
  }

  // interleaved data, 16 bytes a vertex: a NaN between the positions is none of them
  const std::string strip_document =
      R"({"meshes":[{"name":"strip","primitives":[{"attributes":{"POSITION":0}}]}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":48,"byteStride":16}],"buffers":[{"byteLength":48}]})";
  // Of the four floats in a 16-byte step the first three are the position. The NaN, Inf and NaN
  // here all fall in the fourth place, so a check that ran over the raw bytes without the stride
  // would wrongly refuse the file.
  EXPECT_TRUE(read_glb_mesh(raw_glb({{kJson, strip_document},
                                     {kBin, float_bytes({0, 0, 0, nan, 1, 0, 0, inf, 0, 1, 0, nan})}}))
                  .has_value());
  // The same layout with the NaN one place earlier: it is now the z of the third vertex, and the
  // read must fail.
  EXPECT_EQ(format_error(read_glb_mesh(raw_glb(
                {{kJson, strip_document}, {kBin, float_bytes({0, 0, 0, 0, 1, 0, 0, 0, 0, 1, nan, 0})}}))),
            "strip: POSITION of vertex 2 is not finite");

  // a NaN joint weight is no position: the slot drops out, as it always did
  testkit::GlbBuildPrimitive skinned = quad_primitive();
  skinned.joints0.assign(4, {0, 1, 0, 0});
  skinned.weights0.assign(4, glm::vec4(1, 0, 0, 0));
  // Vertex 2 has NaN for joint 0 and weight 1 for joint 1, so exactly one influence should remain.
  skinned.weights0[2] = glm::vec4(nan, 1, 0, 0);
  testkit::GlbBuildScene with_skin = one_mesh("body", {skinned});
  with_skin.skin = chain_skin(2);
  const GlbMesh read = read_ok(testkit::build_glb(with_skin));
  ASSERT_EQ(read.primitives.size(), 1u);
  EXPECT_EQ((*read.primitives[0].influences)[2].size(), 1u);
}

TEST(GlbMeshReading, WhatAPrimitiveHolds) {
  testkit::GlbBuildPrimitive quad = quad_primitive();
  // Adding a second texture set moves it to accessor 3, after POSITION, NORMAL and TEXCOORD_0; the
  // accessor numbers checked below depend on this order.
  quad.uv1 = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  const GlbMesh mesh = read_ok(testkit::build_glb(one_mesh("shirt", {quad})));
  ASSERT_EQ(mesh.primitives.size(), 1u);
  const GlbPrimitive& primitive = mesh.primitives[0];
  EXPECT_EQ(primitive.vertex_count(), 4u);
  EXPECT_EQ(primitive.indices, quad.indices);
  EXPECT_EQ(primitive.uv0, quad.uv0);
  EXPECT_EQ(primitive.uv1, quad.uv1);
  EXPECT_EQ(primitive.position.accessor, 0u);
  ASSERT_TRUE(primitive.normal.has_value());
  EXPECT_EQ(primitive.normal->accessor, 1u);
  ASSERT_TRUE(primitive.uv_sources[0] && primitive.uv_sources[1]);
  EXPECT_EQ(primitive.uv_sources[0]->accessor, 2u);
  EXPECT_EQ(primitive.uv_sources[1]->accessor, 3u);
  EXPECT_FALSE(primitive.influences.has_value());
  EXPECT_FALSE(primitive.influence_sources[0] || primitive.influence_sources[1]);

  // a file without meshes reads with no primitives, keeping its document and BIN
  const GlbMesh none = read_ok(edited_glb(one_mesh("shirt", {quad}), [](Json& d) { d.erase("meshes"); }));
  // Having no meshes is not an error. The document and BIN are still kept, so the result holds the
  // file's contents although there is no geometry to work on.
  EXPECT_TRUE(none.primitives.empty());
  EXPECT_FALSE(none.bin.empty());
  EXPECT_TRUE(none.json.contains("accessors"));
}

TEST(GlbMeshReading, NonIndexedPrimitive) {
  testkit::GlbBuildPrimitive fan;
  fan.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}};
  const GlbMesh mesh = read_ok(testkit::build_glb(one_mesh("fan", {fan})));
  ASSERT_EQ(mesh.primitives.size(), 1u);
  // Without an index accessor the reader counts through the vertices. Five vertices give all five
  // indices, so the two that do not fill a triangle are not cut off here.
  EXPECT_EQ(mesh.primitives[0].indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST(GlbMeshReading, SubmeshesInGameAxes) {
  testkit::GlbBuildPrimitive triangle;
  triangle.positions = {{1, 2, 3}, {4, 5, 0}, {-1, 0, -2}};
  triangle.indices = {0, 1, 2};
  const GlbMesh mesh = read_ok(testkit::build_glb(one_mesh("t", {triangle})));
  const std::vector<Submesh> submeshes = glb_submeshes(mesh);
  ASSERT_EQ(submeshes.size(), 1u);
  EXPECT_EQ(submeshes[0].name, "t");
  // Game axes are (x, -z, y) of the glTF ones: (1, 2, 3) becomes (1, -3, 2) and (-1, 0, -2)
  // becomes (-1, 2, 0).
  EXPECT_EQ(submeshes[0].positions, (std::vector<glm::vec3>{{1, -3, 2}, {4, 0, 5}, {-1, 2, 0}}));
  // The comparison above cannot see this, since -0 equals 0. Keeping the sign matters for the way
  // back: negating -0 gives the file's +0 again, so an unmoved vertex returns to the same bytes.
  EXPECT_TRUE(std::signbit(submeshes[0].positions[1].y)) << "glTF z = 0 turns into game y = -0";
  EXPECT_EQ(submeshes[0].indices, triangle.indices);
  EXPECT_EQ(primitive_positions(mesh, mesh.primitives[0]), submeshes[0].positions);
  EXPECT_EQ(gltf_from_game(game_from_gltf({1, 2, 3})), glm::vec3(1, 2, 3));
}

TEST(GlbMeshReading, Influences) {
  testkit::GlbBuildPrimitive skinned = quad_primitive();
  // The third vertex has six influences, four for set 0 and two for set 1, which forces the
  // builder to write both sets. The last vertex has a zero weight between two real ones.
  set_primitive_influences(skinned, InfluenceLists{{{1, 0.5f}, {2, 0.5f}},
                                                   {{0, 1.0f}},
                                                   {{1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}, {5, 0.1f}, {6, 0.1f}},
                                                   {{3, 0.25f}, {0, 0.0f}, {2, 0.75f}}});
  ASSERT_FALSE(skinned.joints1.empty());
  testkit::GlbBuildScene scene = one_mesh("skinned", {skinned});
  // The highest joint used above is 6, so seven joints are the fewest that cover the lists.
  scene.skin = chain_skin(7);

  const GlbMesh mesh = read_ok(testkit::build_glb(scene));
  ASSERT_EQ(mesh.primitives.size(), 1u);
  const GlbPrimitive& primitive = mesh.primitives[0];
  ASSERT_TRUE(primitive.influence_sources[0] && primitive.influence_sources[1]);
  EXPECT_EQ(primitive.influence_sources[0]->joints_component_type, kComponentUnsignedShort);
  // The zero-weight entry is gone and the rest keep their stored order: joint 3 at 0.25 still
  // comes before joint 2 at 0.75, so nothing is sorted by weight.
  const InfluenceLists expected{{{1, 0.5f}, {2, 0.5f}},
                                {{0, 1.0f}},
                                {{1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}, {5, 0.1f}, {6, 0.1f}},
                                {{3, 0.25f}, {2, 0.75f}}};
  EXPECT_EQ(primitive.influences, expected);
  EXPECT_EQ(submesh_influences(mesh), (std::vector<std::optional<InfluenceLists>>{expected}));

  // set 1 alone, and joints stored as floats, give no influences and no error
  auto set1_only = read_glb_mesh(edited_glb(scene, [](Json& d) {
    // Set 1 only extends set 0. With set 0 gone the remaining attributes are ignored, and not even
    // their source is recorded.
    Json& attributes = d["meshes"][0]["primitives"][0]["attributes"];
    attributes.erase("JOINTS_0");
    attributes.erase("WEIGHTS_0");
  }));
  ASSERT_TRUE(set1_only.has_value());
  EXPECT_FALSE(set1_only->primitives[0].influences.has_value());
  EXPECT_FALSE(set1_only->primitives[0].influence_sources[1].has_value());

  auto float_joints = read_glb_mesh(edited_glb(scene, [](Json& d) {
    const std::uint64_t joints = d["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"];
    d["accessors"][joints]["componentType"] = 5126;
    // Four vertices of four 16-bit joints fill 32 bytes, which is room for two vertices of four
    // floats. The count of 2 keeps the accessor inside its data, so only the component type is at
    // issue.
    d["accessors"][joints]["count"] = 2;
  }));
  ASSERT_TRUE(float_joints.has_value()) << format_error(float_joints);
  EXPECT_FALSE(float_joints->primitives[0].influences.has_value());
}

TEST(GlbMeshReading, LevelOfDetailNames) {
  // The level is the number after the last LOD_ marker and must run to the end of the name. A
  // leading plus and leading zeros are accepted; a minus, a space, trailing letters, lower-case
  // lod or a value above 4294967295 means no level.
  const std::pair<const char*, std::optional<std::uint32_t>> levels[] = {
      {"body_LOD_1", 1u},      {"x_LOD_3_LOD_1", 1u}, {"a_LOD_+2", 2u},     {"LOD_0", 0u},
      {"a_LOD_007", 7u},       {"a_LOD_4294967295", 4294967295u},         {"a_LOD_4294967296", std::nullopt},
      {"a_LOD_", std::nullopt}, {"a_LOD_1a", std::nullopt}, {"a_LOD_-1", std::nullopt}, {"a_LOD_+", std::nullopt},
      {"a_lod_1", std::nullopt}, {"body", std::nullopt},  {"a_LOD_ 1", std::nullopt},
  };
  for (const auto& [name, level] : levels) EXPECT_EQ(submesh_lod(name), level) << name;

  // One primitive per mesh keeps the names free of a # suffix, so they still end in their level
  // number.
  auto mask = [](std::vector<std::string> names) {
    testkit::GlbBuildScene scene;
    for (std::string& name : names) scene.meshes.push_back({std::move(name), {quad_primitive()}});
    return top_lod_mask(read_ok(testkit::build_glb(scene)));
  };
  // Top means level 1, not the lowest level present: levels 0 and 2 together select nothing. If no
  // name has a level, all submeshes are selected, but once one does, those without a level are
  // left out.
  EXPECT_EQ(mask({"a_LOD_1", "a_LOD_2"}), (std::vector<bool>{true, false}));
  EXPECT_EQ(mask({"a", "b"}), (std::vector<bool>{true, true}));
  EXPECT_EQ(mask({"a_LOD_1", "b"}), (std::vector<bool>{true, false}));
  EXPECT_EQ(mask({"a_LOD_0", "b_LOD_2"}), (std::vector<bool>{false, false}));
  EXPECT_EQ(mask({"x_LOD_3_LOD_1", "x_LOD_1_LOD_3"}), (std::vector<bool>{true, false}));
}

TEST(GlbMeshReading, TextureCoordinateCopies) {
  testkit::GlbBuildPrimitive without_uvs = quad_primitive();
  without_uvs.uv0.clear();
  const GlbMesh mesh = read_ok(testkit::build_glb(one_mesh("m", {quad_primitive(), without_uvs})));
  const auto uvs = submesh_uvs(mesh);
  ASSERT_EQ(uvs.size(), 2u);
  EXPECT_EQ(uvs[0], quad_primitive().uv0);
  EXPECT_FALSE(uvs[1].has_value());
  // The result follows the span it is given and not the whole mesh, so a tail of one primitive
  // yields one list.
  EXPECT_EQ(submesh_uv_lists(std::span(mesh.primitives).subspan(1)).size(), 1u);
}

TEST(GlbMeshReading, SkinJoints) {
  testkit::GlbBuildScene scene = one_mesh("m", {quad_primitive()});
  scene.skin = chain_skin(9);
  scene.skin->joints[1].translation = {1, 2, 3};
  // The joint list is damaged in several ways at once. The read must still succeed and keep nine
  // entries, because influences refer to joints by position and dropping one would shift those
  // after it.
  const Bytes bytes = edited_glb(scene, [](Json& d) {
    Json& nodes = d["nodes"];
    // joint k sits at node k + 1 (node 0 is the armature)
    nodes[8].erase("name");                                         // position 7 of the joint list
    nodes[3]["translation"] = Json::array({1, 2, 3, 4});            // four numbers
    nodes[4]["translation"] = Json::array({5, "x", 6, 7});          // three numbers among others
    nodes[5]["name"] = 12;                                          // a name that is not text
    d["skins"][0]["joints"][5] = 1000;                              // no such node
    d["skins"][0]["joints"][6] = "7";                               // not an index
  });
  const std::vector<SkinJoint> joints = skin_joint_names(read_ok(bytes));
  ASSERT_EQ(joints.size(), 9u);
  // A joint without a usable name is called joint_ plus its position in the list, so the unnamed
  // node 8 gives joint_7. A joint entry that leads to no node also gets a zero translation.
  EXPECT_EQ(joints[0], (SkinJoint{"joint0", {0, 0, 0}}));
  EXPECT_EQ(joints[1], (SkinJoint{"joint1", {1, -3, 2}}));
  EXPECT_EQ(joints[2], (SkinJoint{"joint2", {0, 0, 0}}));
  // Values that are not numbers are skipped before counting, so [5, "x", 6, 7] leaves 5, 6, 7,
  // which is (5, -7, 6) in game axes. Joint 2 had four numbers, so its translation counts as zero.
  EXPECT_EQ(joints[3], (SkinJoint{"joint3", {5, -7, 6}}));
  EXPECT_EQ(joints[4], (SkinJoint{"joint_4", {0, -0.0f, 0.1f}}));
  EXPECT_EQ(joints[5], (SkinJoint{"joint_5", {0, 0, 0}}));
  EXPECT_EQ(joints[6], (SkinJoint{"joint_6", {0, 0, 0}}));
  EXPECT_EQ(joints[7].name, "joint_7");

  // Null stands for a missing list. Without joints the result is empty; without nodes there is
  // still one entry per joint, with a fallback name and no translation.
  EXPECT_TRUE(collect_joint_names(nullptr, nullptr).empty());
  const Json joints_only = Json::parse("[0,1]");
  EXPECT_EQ(collect_joint_names(&joints_only, nullptr),
            (std::vector<SkinJoint>{{"joint_0", {0, 0, 0}}, {"joint_1", {0, 0, 0}}}));
  EXPECT_TRUE(skin_joint_names(read_ok(testkit::build_glb(one_mesh("m", {quad_primitive()})))).empty());
}

}  // namespace
}  // namespace tvl::red4
