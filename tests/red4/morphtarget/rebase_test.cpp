/*
 * Checks that rebasing moves a mesh's render data into the base blob of a morphtarget while
 * keeping the morphtarget's own render masks and merging the bounding boxes. The tests build a
 * matching mesh and morphtarget, change one or both, call rebase_morphtarget_render_data and
 * inspect the morphtarget, which is edited in place. Several also compare it with a copy taken
 * before the call, because some failures must leave it unchanged and others come after writing has
 * begun.
 */
#include "red4/morphtarget/rebase.h"

#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "testkit/lib/morphtarget_builder.h"

namespace tvl::red4 {
namespace {

using testkit::RenderChunkBuild;

const std::vector<RenderChunkBuild> kChunks = {{1200, nullptr}, {800, nullptr}, {64, nullptr}};

Json mesh_with(std::vector<RenderChunkBuild> chunks) {
  testkit::MeshRenderBuild build;
  build.chunks = std::move(chunks);
  // This box and the one in morphtarget_with overlap without either holding the other, so a merge
  // has to take components from both.
  build.box_min = {-0.6f, -0.2f, 0.0f};
  build.box_max = {0.4f, 0.35f, 1.9f};
  build.render_buffer = {9, 8, 7, 6, 5};
  return testkit::build_mesh_render_json(build);
}

Json morphtarget_with(std::vector<RenderChunkBuild> chunks) {
  testkit::MorphtargetBuild build;
  build.target_names = {"x_breast_big"};
  // Makes one target with an empty diff list per chunk. This must come before the move below,
  // which may leave `chunks` empty and its size wrong.
  build.diffs = {std::vector<std::vector<MorphDiff>>(chunks.size())};
  build.chunks = std::move(chunks);
  build.box_min = {-0.5f, -0.3f, 0.1f};
  build.box_max = {0.5f, 0.3f, 1.8f};
  return testkit::build_morphtarget_json(build);
}

// Returns a reference into the document, so edits through it change the morphtarget itself.
Json& base_blob(Json& morphtarget) { return morphtarget["Data"]["RootChunk"]["blob"]["Data"]["baseBlob"]["Data"]; }

std::string error_of(const Red4Result<void>& result) { return result ? std::string("(rebased)") : result.error().text(); }

// The three chunks cover the mask rules: with no morphtarget mask the mesh's stays, a morphtarget
// mask is added where the mesh has none, and where both have one the morphtarget's wins.
TEST(MorphtargetRebase, CopiesTheMeshRenderDataAndKeepsMasks) {
  Json mesh = mesh_with({{1200, "mesh_mask_0"}, {800, nullptr}, {64, "mesh_mask_2"}});
  // A key the rebase knows nothing about must come across too, which shows that the header is
  // copied whole and not field by field.
  mesh["Data"]["RootChunk"]["renderResourceBlob"]["Data"]["header"]["extraField"] = 42;
  Json morphtarget = morphtarget_with({{1200, nullptr}, {800, Json{{"$type", "Mask"}, {"bits", 3}}}, {64, "mt_mask_2"}});
  ASSERT_EQ(error_of(rebase_morphtarget_render_data(mesh, morphtarget)), "(rebased)");

  const Json& header = base_blob(morphtarget)["header"];
  Json expected = mesh["Data"]["RootChunk"]["renderResourceBlob"]["Data"]["header"];
  expected["renderChunkInfos"][1]["renderMask"] = {{"$type", "Mask"}, {"bits", 3}};  // new key: at the end
  expected["renderChunkInfos"][2]["renderMask"] = "mt_mask_2";                        // existing key: in place
  EXPECT_EQ(header, expected);
  // Compares the dumped text so that the position of renderMask among the keys counts as well.
  EXPECT_EQ(dump_compact(header["renderChunkInfos"][2]), dump_compact(expected["renderChunkInfos"][2]));
  EXPECT_EQ(header["renderChunkInfos"][0]["renderMask"], "mesh_mask_0");
  EXPECT_EQ(header["extraField"], 42);
  EXPECT_EQ(base_blob(morphtarget)["renderBuffer"]["Bytes"], base64_encode(std::vector<std::uint8_t>{9, 8, 7, 6, 5}));
  EXPECT_EQ(base_blob(morphtarget)["renderBuffer"]["BufferId"], "2");  // only its bytes change
}

// Min takes the smaller and Max the larger value per component: Min X is -0.6 from the mesh, and
// Max X is 0.5 from the morphtarget.
TEST(MorphtargetRebase, BoundingBoxHoldsBothBoxes) {
  Json mesh = mesh_with(kChunks);
  Json morphtarget = morphtarget_with(kChunks);
  morphtarget["Data"]["RootChunk"]["boundingBox"]["Max"]["Z"] = 2;              // an integer, written back as a float
  mesh["Data"]["RootChunk"]["boundingBox"]["Min"]["Y"] = "not a number";       // this component stays
  ASSERT_EQ(error_of(rebase_morphtarget_render_data(mesh, morphtarget)), "(rebased)");
  const Json& box = morphtarget["Data"]["RootChunk"]["boundingBox"];
  // The box values are floats widened to double, so the plain literal -0.6 would not compare
  // equal.
  EXPECT_EQ(box["Min"]["X"], static_cast<double>(-0.6f));
  EXPECT_EQ(box["Min"]["Y"], static_cast<double>(-0.3f));
  EXPECT_EQ(box["Min"]["Z"], 0.0);
  EXPECT_EQ(box["Max"]["X"], static_cast<double>(0.5f));
  EXPECT_EQ(box["Max"]["Y"], static_cast<double>(0.35f));
  // Checked apart from the value, because an integer 2 would also compare equal to 2.0.
  EXPECT_TRUE(box["Max"]["Z"].is_number_float());
  EXPECT_EQ(box["Max"]["Z"], 2.0);
  EXPECT_EQ(box["Min"]["W"], 1.0);
}

// The number of chunks is compared first and has its own message, then the vertex counts one by
// one. A missing count equals only another missing count, and one written as 64.0 is treated as
// missing, so it does not match 64.
TEST(MorphtargetRebase, ChunkCountsMustMatch) {
  struct Case {
    const char* rule;
    std::vector<RenderChunkBuild> mesh;
    std::vector<RenderChunkBuild> morphtarget;
    std::function<void(Json& mesh, Json& morphtarget)> edit;
    std::string error;
  } cases[] = {
      {"3 against 4 chunks", kChunks, {{1200}, {800}, {64}, {10}}, nullptr, "mesh has 3 render chunks, morphtarget has 4"},
      {"1200 against 1201", kChunks, {{1201}, {800}, {64}}, nullptr,
       "the morphtarget was made for a different mesh (vertex counts differ); a modded body needs its own .morphtarget next to the .mesh"},
      {"a count against none", kChunks, kChunks,
       [](Json&, Json& m) { base_blob(m)["header"]["renderChunkInfos"][1].erase("numVertices"); },
       "the morphtarget was made for a different mesh (vertex counts differ); a modded body needs its own .morphtarget next to the .mesh"},
      {"a count written with a fraction", kChunks, kChunks,
       [](Json&, Json& m) { base_blob(m)["header"]["renderChunkInfos"][2]["numVertices"] = 64.0; },
       "the morphtarget was made for a different mesh (vertex counts differ); a modded body needs its own .morphtarget next to the .mesh"},
      {"both without counts", kChunks, kChunks,
       [](Json& mesh, Json& m) {
         mesh["Data"]["RootChunk"]["renderResourceBlob"]["Data"]["header"]["renderChunkInfos"][0].erase("numVertices");
         base_blob(m)["header"]["renderChunkInfos"][0].erase("numVertices");
       },
       "(rebased)"},
  };
  for (const Case& c : cases) {
    Json mesh = mesh_with(c.mesh);
    Json morphtarget = morphtarget_with(c.morphtarget);
    if (c.edit) c.edit(mesh, morphtarget);
    // Taken after the edit, so the comparison below sees only what the rebase did. A refused
    // morphtarget must come back unchanged.
    const Json before = morphtarget;
    EXPECT_EQ(error_of(rebase_morphtarget_render_data(mesh, morphtarget)), c.error) << c.rule;
    if (c.error != "(rebased)") {
      EXPECT_EQ(morphtarget, before) << c.rule;
    }
  }
}

// Most parts are looked up before anything is written. The morphtarget's renderBuffer and
// boundingBox are missed only after changes have begun, so after such a failure the caller must
// not go on using the document.
TEST(MorphtargetRebase, MissingParts) {
  struct Case {
    std::function<void(Json& mesh, Json& morphtarget)> edit;
    std::string what;
    bool untouched;  // the morphtarget is unchanged after the failure
  } cases[] = {
      {[](Json& mesh, Json&) { mesh["Data"]["RootChunk"].erase("renderResourceBlob"); }, "mesh renderResourceBlob", true},
      {[](Json& mesh, Json&) { mesh["Data"]["RootChunk"]["renderResourceBlob"]["Data"].erase("header"); }, "mesh header", true},
      {[](Json& mesh, Json&) { mesh["Data"]["RootChunk"]["renderResourceBlob"]["Data"]["renderBuffer"].erase("Bytes"); },
       "mesh renderBuffer", true},
      {[](Json& mesh, Json&) { mesh["Data"]["RootChunk"].erase("boundingBox"); }, "mesh boundingBox", true},
      {[](Json&, Json& m) { m["Data"]["RootChunk"]["blob"]["Data"].erase("baseBlob"); }, "morphtarget baseBlob", true},
      {[](Json&, Json& m) { base_blob(m)["header"]["renderChunkInfos"] = Json::object(); }, "morphtarget renderChunkInfos", true},
      {[](Json& mesh, Json&) { mesh["Data"]["RootChunk"]["renderResourceBlob"]["Data"]["header"].erase("renderChunkInfos"); },
       "mesh renderChunkInfos", true},
      {[](Json& mesh, Json& m) {
         // Neither entry has a vertex count, so the count check passes. The failure comes later,
         // when mask 1 has to go into the mesh's entry 7, which is not an object.
         mesh["Data"]["RootChunk"]["renderResourceBlob"]["Data"]["header"]["renderChunkInfos"] = Json::array({7});
         base_blob(m)["header"]["renderChunkInfos"] = Json::array({Json{{"renderMask", 1}}});
       },
       "mesh renderChunkInfos object", true},
      {[](Json&, Json& m) { base_blob(m).erase("renderBuffer"); }, "morphtarget renderBuffer", false},
      {[](Json&, Json& m) { m["Data"]["RootChunk"].erase("boundingBox"); }, "morphtarget boundingBox", false},
  };
  for (const Case& c : cases) {
    Json mesh = mesh_with(kChunks);
    Json morphtarget = morphtarget_with(kChunks);
    c.edit(mesh, morphtarget);
    const Json before = morphtarget;
    EXPECT_EQ(error_of(rebase_morphtarget_render_data(mesh, morphtarget)), "unexpected WolvenKit JSON: no " + c.what);
    // Compares in both directions: the cases marked false must really differ, so moving a check
    // earlier or later shows up here.
    EXPECT_EQ(morphtarget == before, c.untouched) << c.what;
  }
}

// Both lists keep one entry per array element, even for the bare 5, so that index i means the same
// chunk in counts, masks and the array. Negative and fractional counts become nullopt, and an
// absent mask becomes null.
TEST(MorphtargetRebase, ChunkListsOfAnArray) {
  const Json infos = Json::parse(R"([{"numVertices": 3, "renderMask": "m"}, {"numVertices": -1}, 5, {"numVertices": 2.5}])");
  using Counts = std::vector<std::optional<std::uint64_t>>;
  EXPECT_EQ(render_chunk_vertex_counts(infos), (Counts{3, std::nullopt, std::nullopt, std::nullopt}));
  const ChunkMasks split = split_chunks_with_render_mask(infos);
  EXPECT_EQ(split.masks, (std::vector<Json>{"m", nullptr, nullptr, nullptr}));
  EXPECT_EQ(split.counts, render_chunk_vertex_counts(infos));
}

}  // namespace
}  // namespace tvl::red4
