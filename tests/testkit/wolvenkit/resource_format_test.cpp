/*
 * Builds meshes, material instances, textures, animation sets and morphtargets as JSON documents
 * in memory and checks the keys, the embedded binary data and the error texts. A typical test
 * makes a document from a small scene or image, looks at fixed JSON paths through at and vec, then
 * runs the matching reader and compares its result with the input. The morphtarget tests share
 * two_targets as input: one pins the packed bytes, one decodes and re-encodes them, and one
 * damages a good document a key at a time. The tests share no changeable state, so they can run in
 * any order.
 */
#include "testkit/lib/resource_format.h"

#include <gtest/gtest.h>

#include <cmath>

#include "red4/glb/mesh.h"
#include "tests/testkit/wolvenkit/standin_fixtures.h"

namespace tvl::testkit {
namespace {

using namespace standin_test;

// Number tokens in the pointer index arrays, other tokens name object keys. A missing key or index
// throws, which fails the test at once. The result refers into the document, so the document must
// outlive it.
const Json& at(const Json& document, const char* pointer) { return document.at(Json::json_pointer(pointer)); }

// Reads the components as stored, with no change of axes, so mesh boxes come out in game axes and
// not in glTF axes.
glm::vec3 vec(const Json& value) {
  return {value.at("X").get<float>(), value.at("Y").get<float>(), value.at("Z").get<float>()};
}

// [SECTION] Documents

TEST(ResourceFormat, FileIsMagicAndCompactJsonAndParsesBack) {
  const Json document = resource_document("CMaterialInstance", Json{{"baseMaterial", resource_reference("base\\a.mt")}});
  const std::string bytes = resource_bytes(document);
  EXPECT_TRUE(bytes.starts_with("CR2W{\"Header\":{"));
  // Line breaks inside JSON strings are escaped, so a raw newline here could only come from
  // indented output.
  EXPECT_EQ(bytes.find('\n'), std::string::npos);
  EXPECT_EQ(resource_type(document), "CMaterialInstance");
  EXPECT_EQ(at(document, "/Data/RootChunk/baseMaterial/DepotPath/$value"), "base\\a.mt");
  // the root chunk's type comes first, the caller's keys follow in order
  EXPECT_EQ(root_chunk(document)->begin().key(), "$type");
  auto parsed = parse_resource(bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, document);
  // nothing varies between two writes of the same content
  EXPECT_EQ(resource_bytes(resource_document("CMaterialInstance", Json{{"baseMaterial", resource_reference("base\\a.mt")}})), bytes);
}

// The magic is checked first, then the JSON is parsed, then Data.RootChunk must be an object; an
// array under that key counts as missing. Only the start of the error is compared because a parse
// error goes on with the JSON library's own details.
TEST(ResourceFormat, WhatIsNotAResourceIsRefusedWithItsReason) {
  struct Case {
    std::string bytes;
    std::string error_start;
  };
  const Case cases[] = {
      {"", "not a resource (no CR2W magic)"},
      {"CR2X{}", "not a resource (no CR2W magic)"},
      {"CR2W{\"Data\":{}}", "no Data.RootChunk"},
      {"CR2W{\"Data\":{\"RootChunk\":[]}}", "no Data.RootChunk"},
      {"CR2W{\"Data\":", "[json.exception.parse_error"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_resource(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.bytes;
    EXPECT_TRUE(parsed.error().starts_with(c.error_start)) << c.bytes << " -> " << parsed.error();
  }
}

TEST(ResourceFormat, Base64RoundTripsAndRefusesNonCanonicalText) {
  const std::pair<std::string, std::string> pairs[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& [plain, text] : pairs) {
    // The pairs cover both padding lengths. The byte of "f" is 01100110: its first six bits, 25,
    // give Z, the last two with four zero bits give 32, g, and two padding signs fill the group of
    // four.
    EXPECT_EQ(base64_encode(as_bytes(plain)), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(as_text(*decoded), plain);
  }
  // In order: a length that is not a multiple of four, spare bits that are not zero (h is 33,
  // where g is 32), a character outside the alphabet, one character that holds less than a byte,
  // padding at the front, and padding before the end. "Zh==" matters most: a lax decoder would
  // read it as "f" too, and two texts would then stand for the same bytes.
  for (std::string_view bad : {"Zg=", "Zh==", "Zm9v!A==", "Z===", "=Zg=", "Zg==Zg=="}) EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

// [SECTION] Meshes

TEST(ResourceFormat, MeshCarriesItsGlbWithRenderChunksBoundsAndBones) {
  const Bytes glb = build_glb(body_scene());
  const Json mesh = mesh_of(glb);
  EXPECT_EQ(resource_type(mesh), "CMesh");
  auto carried = mesh_glb(mesh);
  ASSERT_TRUE(carried.has_value()) << carried.error();
  EXPECT_EQ(*carried, glb);

  const Json& chunks = at(mesh, "/Data/RootChunk/renderResourceBlob/Data/header/renderChunkInfos");
  // Stops the test on a wrong count, because indexing a const JSON array past its end is undefined
  // rather than an error.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]["numVertices"], 4);
  EXPECT_EQ(chunks[0]["numIndices"], 6);
  EXPECT_EQ(chunks[0]["lodMask"], 1);
  EXPECT_EQ(chunks[1]["numVertices"], 3);
  EXPECT_EQ(chunks[1]["lodMask"], 2);
  EXPECT_TRUE(chunks[1].contains("renderMask"));

  // game axes: glTF (x, y, z) is (x, -z, y); the triangle reaches game z = 2
  EXPECT_EQ(vec(at(mesh, "/Data/RootChunk/boundingBox/Min")), glm::vec3(0, 0, 0));
  // Game y is the negated glTF z, so the smallest and largest swap on that axis: the 1 here comes
  // from a glTF z of -1.
  EXPECT_EQ(vec(at(mesh, "/Data/RootChunk/boundingBox/Max")), glm::vec3(1, 1, 2));
  const Json& bones = at(mesh, "/Data/RootChunk/boneNames");
  ASSERT_EQ(bones.size(), 3u);
  EXPECT_EQ(bones[0]["$value"], "Hips");
  EXPECT_EQ(bones[2]["$value"], "Spine1");
  EXPECT_EQ(at(mesh, "/Data/RootChunk/lodBoneMask"), Json::array({1, 1, 1}));

  // the keys the skin-texture lookup follows
  EXPECT_EQ(at(mesh, "/Data/RootChunk/appearances/0/Data/chunkMaterials/0/$value"), "skin");
  // The chunk's material name is matched to an entry by this name. Entry 0 is not local, so its
  // material is a path in externalMaterials; entry 1 is local, so its material sits in the mesh's
  // own buffer.
  EXPECT_EQ(at(mesh, "/Data/RootChunk/materialEntries/0/name/$value"), "skin");
  EXPECT_EQ(at(mesh, "/Data/RootChunk/materialEntries/0/isLocalInstance"), 0);
  EXPECT_EQ(at(mesh, "/Data/RootChunk/materialEntries/1/isLocalInstance"), 1);
  EXPECT_EQ(at(mesh, "/Data/RootChunk/externalMaterials/0/DepotPath/$value"), "base\\characters\\common\\skin\\body.mi");
  EXPECT_EQ(at(mesh, "/Data/RootChunk/localMaterialBuffer/materials/0"), Json({{"values", Json::array()}}));
}

TEST(ResourceFormat, NewGeometryReplacesDerivedKeysAndKeepsTheRest) {
  Json mesh = mesh_of(build_glb(body_scene()));
  Json& chunk0 = mesh.at(Json::json_pointer("/Data/RootChunk/renderResourceBlob/Data/header/renderChunkInfos/0"));
  // Neither value can be derived from a GLB, so finding both after the import shows that the old
  // chunk object was updated and not built anew.
  chunk0["renderMask"] = "MCF_Custom";
  chunk0["extra"] = 7;

  // one primitive moved up, and a fourth joint
  GlbBuildScene scene = body_scene();
  // Leaves one render chunk of the former two, so the chunk list has to shrink as well as update.
  scene.meshes.pop_back();
  for (glm::vec3& p : scene.meshes[0].primitives[0].positions) p.y += 3.0f;
  scene.skin->joints.push_back({"Spine2", glm::vec3(0, 0.2f, 0), kIdentity, 2});
  const Bytes glb = build_glb(scene);
  auto set = set_mesh_geometry(mesh, glb);
  ASSERT_TRUE(set.has_value()) << set.error();

  EXPECT_EQ(*mesh_glb(mesh), glb);
  // The chunks are looked up again because the import may have rebuilt the array that chunk0
  // refers into.
  const Json& chunks = at(mesh, "/Data/RootChunk/renderResourceBlob/Data/header/renderChunkInfos");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]["renderMask"], "MCF_Custom");
  EXPECT_EQ(chunks[0]["extra"], 7);
  EXPECT_EQ(at(mesh, "/Data/RootChunk/boneNames").size(), 4u);
  EXPECT_EQ(at(mesh, "/Data/RootChunk/lodBoneMask").size(), 3u) << "the import leaves the bone mask as it was";
  // Raising glTF y by 3 raises game z by 3. With the second mesh gone, the box is flat at z = 3,
  // so nothing of the old box up to z = 2 may remain.
  EXPECT_EQ(vec(at(mesh, "/Data/RootChunk/boundingBox/Min")), glm::vec3(0, 0, 3));
  EXPECT_EQ(vec(at(mesh, "/Data/RootChunk/boundingBox/Max")), glm::vec3(1, 1, 3));
  EXPECT_EQ(at(mesh, "/Data/RootChunk/materialEntries/0/name/$value"), "skin");

  EXPECT_FALSE(set_mesh_geometry(mesh, as_bytes("not a glb")).has_value());
}

// [SECTION] Materials, textures and animations

TEST(ResourceFormat, MaterialInstanceHasTheKeysTheSkinLookupFollows) {
  const std::vector<MaterialTexture> slots = {{"Normal", "base\\skin_n.xbm"}, {"BaseColor", "base\\skin_d.xbm"}};
  const Json mi = material_instance_document("base\\skin.mt", slots);
  EXPECT_EQ(resource_type(mi), "CMaterialInstance");
  EXPECT_EQ(at(mi, "/Data/RootChunk/baseMaterial/DepotPath/$value"), "base\\skin.mt");
  // values is an array in slot order, and each element is an object keyed by its slot name, so
  // BaseColor, given second, is at index 1.
  EXPECT_EQ(at(mi, "/Data/RootChunk/values/1/BaseColor/DepotPath/$value"), "base\\skin_d.xbm");
  EXPECT_EQ(at(mi, "/Data/RootChunk"), material_instance("base\\skin.mt", slots)) << "the same object a mesh keeps locally";
}

TEST(ResourceFormat, TextureCarriesItsPngAndSize) {
  auto xbm = xbm_document(tiny_png());
  ASSERT_TRUE(xbm.has_value()) << xbm.error();
  EXPECT_EQ(resource_type(*xbm), "CBitmapTexture");
  // Width and height differ, so swapping the two would show.
  EXPECT_EQ(at(*xbm, "/Data/RootChunk/width"), 2);
  EXPECT_EQ(at(*xbm, "/Data/RootChunk/height"), 3);
  EXPECT_EQ(*xbm_png(*xbm), tiny_png());
  // The text has 25 bytes, enough to cover the place where a PNG keeps its width and height (bytes
  // 16 to 23), so the signature has to be looked at and not just the length.
  EXPECT_EQ(xbm_document(as_bytes("GIF89a and more bytes....")).error(), "not a PNG file");
  // A reader for one resource type must give an error for a document of another type.
  EXPECT_FALSE(mesh_glb(*xbm).has_value());
}

TEST(ResourceFormat, AnimationSetCarriesItsGlb) {
  const Bytes glb = build_glb(body_scene());
  const Json anims = anims_document({glb, {"walk_0", "idle"}, "base\\rigs\\woman_base.rig"});
  EXPECT_EQ(resource_type(anims), "animAnimSet");
  EXPECT_EQ(*anims_glb(anims), glb);
  EXPECT_EQ(at(anims, "/Data/RootChunk/animations/1/Data/animation/name/$value"), "idle");
  EXPECT_EQ(at(anims, "/Data/RootChunk/rig/DepotPath/$value"), "base\\rigs\\woman_base.rig");
}

// [SECTION] Morphtargets

MorphTargetResource two_targets(const Bytes& base_glb) {
  MorphTargetResource morph;
  morph.base_mesh = "base\\body.mesh";
  morph.base_glb = base_glb;
  MorphTargetSpec small{"body_breast_small", "chest", {}};
  // Each diff is a delta, two packed words and a vertex index. Vertices 0, 2 and 3 leave a gap, so
  // an index cannot be mistaken for a position in the list, and their odd number forces padding in
  // the mapping buffer. The z deltas are all equal, which gives that axis a spread of zero.
  small.chunks = {{{glm::vec3(0.1f, -0.2f, 0.0f), 1, 2, 0}, {glm::vec3(0.3f, 0.2f, 0.0f), 3, 4, 2},
                   {glm::vec3(0.2f, 0.0f, 0.0f), 5, 6, 3}},
                  {}};
  // Has both chunks but no diffs, the case where there is no smallest or largest delta to take.
  MorphTargetSpec big{"body_breast_big", "chest", {{}, {}}};
  morph.targets = {small, big};
  return morph;
}

TEST(ResourceFormat, MorphtargetPacksDiffsInTheGameLayout) {
  const Bytes glb = build_glb(body_scene());
  auto document = morphtarget_document(two_targets(glb));
  ASSERT_TRUE(document.has_value()) << document.error();
  EXPECT_EQ(resource_type(*document), "MorphTargetMesh");
  const Json& header = at(*document, "/Data/RootChunk/blob/Data/header");
  // Counts are kept per target, then per chunk.
  EXPECT_EQ(header["numVertexDiffsInEachChunk"], Json::parse("[[3,0],[0,0]]"));
  // Mapping is counted in 32-bit words, each holding two u16 indices, so an odd count rounds up: 3
  // diffs need (3 + 1) / 2 = 2 words.
  EXPECT_EQ(header["numVertexDiffsMappingInEachChunk"], Json::parse("[[2,0],[0,0]]"));
  EXPECT_EQ(header["numDiffs"], 3);
  EXPECT_EQ(header["numDiffsMapping"], 2);
  // Starts are running totals over the earlier targets, so the empty second target starts at 3,
  // the end of the data.
  EXPECT_EQ(header["targetStartsInVertexDiffs"], Json::parse("[0,3]"));
  EXPECT_EQ(header["targetStartsInVertexDiffsMapping"], Json::parse("[0,2]"));
  // offset is the smallest delta, scale the spread; a target without diffs gets zeros
  EXPECT_EQ(vec(header["targetPositionDiffOffset"][0]), glm::vec3(0.1f, -0.2f, 0.0f));
  // Written as the same float subtractions the encoder's result must equal, because the comparison
  // is exact and 0.2f or 0.4f could differ in the last bit.
  EXPECT_EQ(vec(header["targetPositionDiffScale"][0]), glm::vec3(0.3f - 0.1f, 0.2f - -0.2f, 0.0f));
  EXPECT_EQ(vec(header["targetPositionDiffScale"][1]), glm::vec3(0.0f));

  auto diffs = buffer_bytes(*document, "/Data/RootChunk/blob/Data/diffsBuffer/Bytes");
  auto mapping = buffer_bytes(*document, "/Data/RootChunk/blob/Data/mappingBuffer/Bytes");
  // A record takes 12 bytes: one word with the delta in three 10-bit fields under a 2-bit tag,
  // then the two packed words. Three records make 36.
  ASSERT_EQ(diffs->size(), 36u);
  EXPECT_EQ(*mapping, (Bytes{0, 0, 2, 0, 3, 0, 0, 0})) << "three u16 vertex indices and a zero";
  // first record: smallest x and y quantise to 0, the tag bits are 01; then the two words
  EXPECT_EQ((Bytes(diffs->begin(), diffs->begin() + 12)), (Bytes{0, 0, 0, 0x40, 1, 0, 0, 0, 2, 0, 0, 0}));

  // the base blob is the mesh's render data
  auto blob = render_blob(glb);
  EXPECT_EQ(at(*document, "/Data/RootChunk/blob/Data/baseBlob/Data"), *blob);
  EXPECT_EQ(at(*document, "/Data/RootChunk/targets/1/name/$value"), "body_breast_big");
  // the box holds the base mesh (up to x 1) and vertex 2 moved by 0.3 in x
  EXPECT_FLOAT_EQ(vec(at(*document, "/Data/RootChunk/boundingBox/Max")).x, 1.3f);
}

TEST(ResourceFormat, MorphtargetDecodesWithinOneQuantisationStep) {
  const MorphTargetResource morph = two_targets(build_glb(body_scene()));
  auto document = morphtarget_document(morph);
  ASSERT_TRUE(document.has_value()) << document.error();
  auto targets = morphtarget_targets(*document);
  ASSERT_TRUE(targets.has_value()) << targets.error();
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ((*targets)[0].name, "body_breast_small");
  EXPECT_EQ((*targets)[0].region, "chest");
  ASSERT_EQ((*targets)[0].chunks.size(), 2u);
  EXPECT_TRUE((*targets)[0].chunks[1].empty());
  // Empty chunks must come back as empty lists and not be dropped, since a chunk's place in the
  // list is what ties it to its render chunk.
  EXPECT_EQ((*targets)[1].chunks, (std::vector<std::vector<ResourceMorphDiff>>{{}, {}}));
  // Ten bits give 1023 steps across the spread, about 0.0002 in x and 0.0004 in y. The third
  // diff's x of 0.2 lies halfway, at 511.5, so it cannot come back exactly. In z the step is zero
  // and only the small float allowance below remains.
  const glm::vec3 step = glm::vec3(0.2f, 0.4f, 0.0f) / 1023.0f;
  for (std::size_t k = 0; k < 3; ++k) {
    const ResourceMorphDiff& want = morph.targets[0].chunks[0][k];
    const ResourceMorphDiff& got = (*targets)[0].chunks[0][k];
    // The index and both words are stored whole, so they must match exactly; only the delta is
    // rounded.
    EXPECT_EQ(got.vertex, want.vertex);
    EXPECT_EQ(got.packed_word_1, want.packed_word_1);
    EXPECT_EQ(got.packed_word_2, want.packed_word_2);
    for (int axis = 0; axis < 3; ++axis) EXPECT_LE(std::abs(got.delta[axis] - want.delta[axis]), step[axis] + 1e-6f) << k;
  }
  // re-encoding what was decoded reproduces the same buffers
  Json again = *document;
  // Writes into the blob object in place. Offset and scale are worked out again from the rounded
  // deltas, and that must not shift any stored value, or repeated reading and writing would drift.
  encode_morph_diffs(again.at(Json::json_pointer("/Data/RootChunk/blob/Data")), *targets);
  EXPECT_EQ(at(again, "/Data/RootChunk/blob/Data/diffsBuffer"), at(*document, "/Data/RootChunk/blob/Data/diffsBuffer"));
  EXPECT_EQ(at(again, "/Data/RootChunk/blob/Data/mappingBuffer"), at(*document, "/Data/RootChunk/blob/Data/mappingBuffer"));
}

TEST(ResourceFormat, InconsistentMorphtargetIsRefused) {
  const Json good = *morphtarget_document(two_targets(build_glb(body_scene())));
  struct Case {
    const char* name;
    const char* pointer;
    Json value;
    std::string error;
  };
  // In the first case chunk 1 claims one diff, which needs one mapping word, but its word count is
  // still 0. The float 3.0 equals the right count, yet counts must be stored as integers.
  const Case cases[] = {
      {"count beyond the records", "/Data/RootChunk/blob/Data/header/numVertexDiffsInEachChunk/0/1", 1,
       "target 0 chunk 1: mapping words do not match"},
      {"count written as a float", "/Data/RootChunk/blob/Data/header/numVertexDiffsInEachChunk/0/0", 3.0,
       "no numVertexDiffsInEachChunk"},
      {"bad Base64", "/Data/RootChunk/blob/Data/diffsBuffer/Bytes", "AAA",
       "/diffsBuffer/Bytes: invalid Base64 length 3"},
      {"no scale", "/Data/RootChunk/blob/Data/header/targetPositionDiffScale", Json::array(), "no diff scale vector"},
      {"a target more than counted", "/Data/RootChunk/targets/2", Json::object(), "3 targets named, 2 in the diff counts"},
  };
  for (const Case& c : cases) {
    Json document = good;
    // Indexing by pointer creates what is absent, where at would throw, so "/targets/2" appends a
    // third target to the two present.
    document[Json::json_pointer(c.pointer)] = c.value;
    auto targets = morphtarget_targets(document);
    ASSERT_FALSE(targets.has_value()) << c.name;
    EXPECT_EQ(targets.error(), c.error) << c.name;
  }
  Json short_words = good;
  // Both counts are raised together, so one diff and one word agree and the count check passes.
  // Four records then need 48 bytes where the buffer has 36, which only the size check can notice.
  short_words[Json::json_pointer("/Data/RootChunk/blob/Data/header/numVertexDiffsInEachChunk/1/0")] = 1;
  short_words[Json::json_pointer("/Data/RootChunk/blob/Data/header/numVertexDiffsMappingInEachChunk/1/0")] = 1;
  EXPECT_EQ(morphtarget_targets(short_words).error(), "morphtarget diffsBuffer is too short");
}

}  // namespace
}  // namespace tvl::testkit
