/*
 * Checks update_morphtarget_json, which rewrites a morphtarget's JSON in place from a base body
 * and a list of shaped bodies. A test builds a small document, shapes a copy of kBase with
 * moved(), runs the update and decodes the blob again with diffs_of(), so the assertions look at
 * what was stored. An update picks its target by name, and its chunks must match the base and the
 * document in number and vertex counts. error_of() folds success and failure into one string, so
 * the same comparison serves both outcomes.
 */
#include "red4/morphtarget/update.h"

#include <gtest/gtest.h>

#include "red4/morphtarget/diffs.h"
#include "testkit/lib/morphtarget_builder.h"

namespace tvl::red4::update_cases {
namespace {

using Chunks = std::vector<std::vector<glm::vec3>>;
// Both packed words of a diff made for a vertex that had none hold this value; a vertex that
// already had a diff keeps its own words.
constexpr std::uint32_t kNewWord = 0x5FF7FDFF;

// The second word is the first plus one, so 0xAAAA0000 comes with 0xAAAA0001 and a swap of the two
// would show in a comparison.
MorphDiff diff(glm::vec3 delta, std::uint16_t vertex, std::uint32_t word = 0x12345678) {
  return MorphDiff{delta, word, word + 1, vertex};
}

// Base body: chunk 0 of four vertices, chunk 1 of three.
const Chunks kBase = {
    {{0.0f, 0.0f, 1.0f}, {0.1f, 0.0f, 1.0f}, {0.2f, 0.0f, 1.2f}, {0.3f, 0.1f, 1.3f}},
    {{-0.1f, 0.0f, 0.5f}, {-0.2f, 0.0f, 0.4f}, {-0.3f, 0.05f, 0.3f}},
};

// A morphtarget with targets x_breast_small and x_breast_big over kBase's chunks.
Json morphtarget() {
  testkit::MorphtargetBuild build;
  build.target_names = {"t0_000_pwa_base__full_breast_small", "t0_000_pwa_base__full_breast_big"};
  build.diffs = {
      {{diff({0.0f, 0.01f, 0.0f}, 1, 0xAAAA0000)}, {}},
      {{diff({0.0f, 0.02f, 0.0f}, 2, 0xBBBB0000)}, {diff({0.01f, 0.0f, 0.0f}, 0, 0xCCCC0000)}},
  };
  build.chunks = {{4}, {3}};
  // The box fits kBase exactly, for example x from -0.3 in chunk 1 to 0.3 in chunk 0, so it can
  // grow only through a moved vertex.
  build.box_min = {-0.3f, 0.0f, 0.3f};
  build.box_max = {0.3f, 0.1f, 1.3f};
  return testkit::build_morphtarget_json(build);
}

// Reads the diffs back from the document, indexed as table[target][chunk]. A failed decode marks
// the test as failed and yields an empty table.
MorphDiffTable diffs_of(Json& document) {
  auto table = decode_morph_diffs(testkit::morphtarget_blob(document));
  EXPECT_TRUE(table.has_value());
  return table.value_or(MorphDiffTable{});
}

std::string error_of(const Red4Result<void>& result) { return result ? std::string("(updated)") : result.error().text(); }

// Works on its own copy of the chunks, so kBase stays as it is and calls can be chained to move
// several vertices.
Chunks moved(Chunks chunks, std::size_t chunk, std::size_t vertex, glm::vec3 by) {
  chunks[chunk][vertex] += by;
  return chunks;
}

TEST(MorphtargetUpdate, TargetsMatchByTheEndOfTheirNames) {
  struct Case {
    std::string update;
    std::size_t target;  // the one that gains a diff for vertex 3 of chunk 0
  } cases[] = {{"breast_small", 0}, {"breast_big", 1}, {"small", 0}, {"big", 1}, {"", 0}};
  for (const Case& c : cases) {
    Json document = morphtarget();
    // Neither target has a diff for vertex 3 at the start, so one that appears there shows which
    // target was written.
    const MorphTargetUpdate update{c.update, moved(kBase, 0, 3, {0.0f, 0.0f, 0.01f})};
    ASSERT_EQ(error_of(update_morphtarget_json(document, kBase, std::span(&update, 1))), "(updated)") << c.update;
    const MorphDiffTable table = diffs_of(document);
    for (std::size_t t = 0; t < 2; ++t) {
      const bool has_vertex_3 = std::any_of(table[t][0].begin(), table[t][0].end(), [](const MorphDiff& d) { return d.vertex == 3; });
      EXPECT_EQ(has_vertex_3, t == c.target) << c.update << " target " << t;
    }
  }
}

TEST(MorphtargetUpdate, TargetNamesFromCNameOrPlainText) {
  Json document = morphtarget();
  // The names swap roles: target 0 now ends in breast_big and target 1, which did before, has no
  // usable name, so the update must land on target 0.
  Json& targets = document["Data"]["RootChunk"]["targets"];
  targets[0]["name"] = "plain_breast_big";                  // no $value: the key's text
  targets[1]["name"] = {{"$value", 7}};                      // $value that is not text: empty name
  const MorphTargetUpdate update{"breast_big", kBase};
  ASSERT_EQ(error_of(update_morphtarget_json(document, kBase, std::span(&update, 1))), "(updated)");
  const MorphDiffTable table = diffs_of(document);
  ASSERT_EQ(table[0][0].size(), 1u);
  EXPECT_EQ(table[0][0][0].delta, glm::vec3(0.0f));  // target 0 was rewritten to the unchanged body
  EXPECT_NEAR(table[1][0][0].delta.y, 0.02f, 1e-6f);  // target 1 kept its diff

  // Text under a key other than $value does not count as the name, and a target without a name is
  // passed over, so nothing matches breast_small.
  Json unnamed = morphtarget();
  unnamed["Data"]["RootChunk"]["targets"][0]["name"] = {{"$value", 7}, {"name", "breast_small"}};
  unnamed["Data"]["RootChunk"]["targets"][1].erase("name");
  const MorphTargetUpdate small{"breast_small", kBase};
  EXPECT_EQ(error_of(update_morphtarget_json(unnamed, kBase, std::span(&small, 1))),
            "the morphtarget has no breast_small target");
}

// A delta is the shaped position minus the base position, so an unchanged body gives zero
// everywhere. Old diffs are still kept, with a zero delta and their own words, and no other vertex
// gains one.
TEST(MorphtargetUpdate, UnchangedBodyKeepsOnlyItsOldDiffs) {
  Json document = morphtarget();
  const MorphTargetUpdate updates[] = {{"breast_small", kBase}, {"breast_big", kBase}};
  ASSERT_EQ(error_of(update_morphtarget_json(document, kBase, updates)), "(updated)");
  const MorphDiffTable table = diffs_of(document);
  const MorphDiffTable expected = {
      {{{glm::vec3(0.0f), 0xAAAA0000, 0xAAAA0001, 1}}, {}},
      {{{glm::vec3(0.0f), 0xBBBB0000, 0xBBBB0001, 2}}, {{glm::vec3(0.0f), 0xCCCC0000, 0xCCCC0001, 0}}},
  };
  EXPECT_EQ(table, expected);
}

TEST(MorphtargetUpdate, MovedVerticesGainDiffsInVertexOrder) {
  Json document = morphtarget();
  // Vertex 3 is moved before vertex 0 here, yet the diffs must come out as 0, 1, 3.
  Chunks shaped = moved(kBase, 0, 3, {0.0f, 2e-5f, 0.0f});      // gains a diff
  shaped = moved(shaped, 0, 0, {0.0f, 0.0f, -0.5f});             // gains a diff, before vertex 1
  // At 9e-6 on each axis the move is about 1.56e-5 long and adds no diff, while 2e-5 along one
  // axis above does.
  shaped = moved(shaped, 1, 2, {9e-6f, -9e-6f, 9e-6f});          // below the threshold: nothing
  const MorphTargetUpdate update{"breast_small", shaped};
  ASSERT_EQ(error_of(update_morphtarget_json(document, kBase, std::span(&update, 1))), "(updated)");
  const MorphDiffTable table = diffs_of(document);
  const auto& chunk = table[0][0];
  ASSERT_EQ(chunk.size(), 3u);
  EXPECT_EQ(chunk[0].vertex, 0);
  EXPECT_EQ(chunk[1].vertex, 1);
  EXPECT_EQ(chunk[1].packed_word_1, 0xAAAA0000u);
  EXPECT_EQ(chunk[2].vertex, 3);
  for (const MorphDiff* fresh : {&chunk[0], &chunk[2]}) {
    EXPECT_EQ(fresh->packed_word_1, kNewWord);
    EXPECT_EQ(fresh->packed_word_2, kNewWord);
  }
  EXPECT_NEAR(chunk[0].delta.z, -0.5f, 1e-6f);
  EXPECT_TRUE(diffs_of(document)[0][1].empty());
}

TEST(MorphtargetUpdate, OldDiffsPastTheChunkAndDuplicates) {
  testkit::MorphtargetBuild build;
  build.target_names = {"a"};
  // vertex 1 twice (the later diff's words win), vertex 9 beyond the chunk's four vertices
  build.diffs = {{{diff({0, 0, 0}, 1, 0x100), diff({0, 0, 0}, 9, 0x200), diff({0, 0, 0}, 1, 0x300)}, {}}};
  build.chunks = {{4}, {3}};
  Json document = testkit::build_morphtarget_json(build);
  const MorphTargetUpdate update{"a", kBase};
  ASSERT_EQ(error_of(update_morphtarget_json(document, kBase, std::span(&update, 1))), "(updated)");
  const MorphDiffTable table = diffs_of(document);
  const auto& chunk = table[0][0];
  // Of the three old entries, for vertices 1, 9 and 1, one is left: index 9 is dropped and the two
  // for vertex 1 merge.
  ASSERT_EQ(chunk.size(), 1u);
  EXPECT_EQ(chunk[0].vertex, 1);
  EXPECT_EQ(chunk[0].packed_word_1, 0x300u);
}

TEST(MorphtargetUpdate, LaterUpdatesOfOneTargetBuildOnEarlierOnes) {
  Json document = morphtarget();
  // Both names end target 1's name, so the second update works on what the first wrote. The first
  // moves vertex 1 of chunk 1 by 0.1 and so adds a diff; the second finds that diff as an old one
  // and keeps it. Its delta is measured from the base again, so it becomes 0 and not 0.1.
  const MorphTargetUpdate updates[] = {{"breast_big", moved(kBase, 1, 1, {0.1f, 0.0f, 0.0f})}, {"big", kBase}};
  ASSERT_EQ(error_of(update_morphtarget_json(document, kBase, updates)), "(updated)");
  const MorphDiffTable table = diffs_of(document);
  const auto& chunk = table[1][1];
  ASSERT_EQ(chunk.size(), 2u);  // vertex 1 kept its (now zero) diff from the first update
  EXPECT_EQ(chunk[1].vertex, 1);
  EXPECT_EQ(chunk[1].packed_word_1, kNewWord);
  EXPECT_EQ(chunk[1].delta, glm::vec3(0.0f));
}

TEST(MorphtargetUpdate, RefusalsLeaveTheDocumentUntouched) {
  Chunks short_chunk = kBase;
  short_chunk[1].pop_back();
  const Chunks one_chunk = {kBase[0]};
  struct Case {
    const char* rule;
    // The base varies too: in the second case base and update agree with each other but not with
    // the document's two chunks.
    Chunks base;
    MorphTargetUpdate update;
    std::string error;
  } cases[] = {
      {"no such target", kBase, {"breast_medium", kBase}, "the morphtarget has no breast_medium target"},
      {"base with a chunk fewer", one_chunk, {"breast_big", one_chunk},
       "the breast_big body does not match the morphtarget's base (vertex counts differ)"},
      {"update with a chunk fewer", kBase, {"breast_big", one_chunk},
       "the breast_big body does not match the morphtarget's base (vertex counts differ)"},
      {"a chunk with a vertex fewer", kBase, {"small", short_chunk},
       "the small body does not match the morphtarget's base (vertex counts differ)"},
  };
  for (const Case& c : cases) {
    Json document = morphtarget();
    const Json before = document;
    EXPECT_EQ(error_of(update_morphtarget_json(document, c.base, std::span(&c.update, 1))), c.error) << c.rule;
    EXPECT_EQ(document, before) << c.rule;
  }

  const MorphTargetUpdate update{"big", kBase};
  struct Shape {
    const char* rule;
    std::function<void(Json&)> edit;
    std::string error;
  } shapes[] = {
      {"no targets", [](Json& d) { d["Data"]["RootChunk"].erase("targets"); }, "unexpected WolvenKit JSON: no morphtarget targets"},
      {"targets not an array", [](Json& d) { d["Data"]["RootChunk"]["targets"] = Json::object(); },
       "unexpected WolvenKit JSON: no morphtarget targets"},
      {"no blob", [](Json& d) { d["Data"]["RootChunk"]["blob"].erase("Data"); }, "unexpected WolvenKit JSON: no morphtarget blob"},
      {"a damaged diff blob", [](Json& d) { testkit::morphtarget_blob(d)["diffsBuffer"]["Bytes"] = "QQ"; },
       "morphtarget diffsBuffer: Invalid padding"},
      {"more names than diff targets", [](Json& d) { d["Data"]["RootChunk"]["targets"].push_back({{"name", "extra_big"}}); },
       "(updated)"},
  };
  for (const Shape& s : shapes) {
    Json document = morphtarget();
    s.edit(document);
    const Json before = document;
    EXPECT_EQ(error_of(update_morphtarget_json(document, kBase, std::span(&update, 1))), s.error) << s.rule;
    // The case with a third name succeeds: big first matches target 1, which has diffs, so the
    // surplus name is not reached. A successful update may change the document, so it is not
    // compared.
    if (s.error != "(updated)") {
      EXPECT_EQ(document, before) << s.rule;
    }
  }

  // the first target ending in "big" has no diffs of its own
  Json document = morphtarget();
  document["Data"]["RootChunk"]["targets"].insert(document["Data"]["RootChunk"]["targets"].begin(), Json{{"name", "a"}});
  document["Data"]["RootChunk"]["targets"].push_back({{"name", "z_big"}});
  // The names are now a, the breast_small one, c and z_big. Names and diff targets pair up by
  // index, so z_big at index 3 has no partner among the two diff targets and is reported as
  // absent.
  document["Data"]["RootChunk"]["targets"][2]["name"] = "c";
  const MorphTargetUpdate last{"z_big", kBase};
  EXPECT_EQ(error_of(update_morphtarget_json(document, kBase, std::span(&last, 1))), "the morphtarget has no z_big target");
}

TEST(MorphtargetUpdate, ChunkVertexLimit) {
  // Diffs store the vertex as a 16-bit index: 65536 vertices use 0 to 65535, and one more would
  // need 65536, which does not fit.
  for (const std::size_t count : {std::size_t{65536}, std::size_t{65537}}) {
    testkit::MorphtargetBuild build;
    build.target_names = {"x_breast_big"};
    build.diffs = {{{}, {}}};
    build.chunks = {{3}, {static_cast<std::uint32_t>(count)}};
    Json document = testkit::build_morphtarget_json(build);
    Chunks base = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<glm::vec3>(count, glm::vec3(0.0f))};
    Chunks shaped = base;
    shaped[1].back() = {0.0f, 0.0f, 0.01f};  // the last vertex moves: index 65535 fits a u16
    const MorphTargetUpdate update{"breast_big", shaped};
    const auto result = update_morphtarget_json(document, base, std::span(&update, 1));
    if (count == 65536) {
      ASSERT_EQ(error_of(result), "(updated)");
      const MorphDiffTable table = diffs_of(document);
      const auto& chunk = table[0][1];
      ASSERT_EQ(chunk.size(), 1u);
      EXPECT_EQ(chunk[0].vertex, 65535);
    } else {
      EXPECT_EQ(error_of(result), "chunk 1 has too many vertices");
    }
  }
}

TEST(MorphtargetUpdate, BoundingBoxGrowsToHoldTheShapedBodies) {
  auto box_of = [](Json& document) {
    const Json& box = document["Data"]["RootChunk"]["boundingBox"];
    auto min = read_vector3(box["Min"]);
    auto max = read_vector3(box["Max"]);
    // An unreadable corner becomes NaN, which equals nothing, itself included, so a comparison
    // fails instead of passing on a default.
    return std::make_pair(min.value_or(glm::vec3(NAN)), max.value_or(glm::vec3(NAN)));
  };

  // every chunk empty: the box stays as it was
  {
    testkit::MorphtargetBuild build;
    build.target_names = {"t_breast_big"};
    build.diffs = {{{}}};
    build.chunks = {{0}};
    Json document = testkit::build_morphtarget_json(build);
    const Json before = document["Data"]["RootChunk"]["boundingBox"];
    // One chunk without vertices: there is no position to take a minimum or maximum from.
    const Chunks empty = {{}};
    const MorphTargetUpdate update{"big", empty};
    ASSERT_EQ(error_of(update_morphtarget_json(document, empty, std::span(&update, 1))), "(updated)");
    EXPECT_EQ(document["Data"]["RootChunk"]["boundingBox"], before);
  }

  // shaped positions beyond the box on some axes widen it there only
  Json document = morphtarget();
  Chunks shaped = moved(kBase, 0, 3, {0.5f, 0.0f, 0.0f});   // x to 0.8
  // This vertex starts at (-0.1, 0, 0.5) and ends at (-0.1, -0.4, 0.25), so it lowers the box in y
  // and z but leaves the x minimum at -0.3.
  shaped = moved(shaped, 1, 0, {0.0f, -0.4f, -0.25f});       // y to -0.4, z to 0.25
  const MorphTargetUpdate update{"small", shaped};
  ASSERT_EQ(error_of(update_morphtarget_json(document, kBase, std::span(&update, 1))), "(updated)");
  const auto [min, max] = box_of(document);
  EXPECT_EQ(min, glm::vec3(-0.3f, -0.4f, 0.25f));
  EXPECT_EQ(max, glm::vec3(0.8f, 0.1f, 1.3f));
  EXPECT_EQ(document["Data"]["RootChunk"]["boundingBox"]["Min"]["W"], 1.0);

  // a box without numbers fails after the diffs were re-encoded
  Json broken = morphtarget();
  broken["Data"]["RootChunk"]["boundingBox"]["Max"].erase("Y");
  EXPECT_EQ(error_of(update_morphtarget_json(broken, kBase, std::span(&update, 1))), "unexpected WolvenKit JSON: no Vector4");
  // Vertex 1's old diff and the new one for vertex 3 are already in the blob, so after this error
  // the document is changed, unlike after the refusals tested above.
  EXPECT_EQ(diffs_of(broken)[0][0].size(), 2u);
  Json boxless = morphtarget();
  boxless["Data"]["RootChunk"].erase("boundingBox");
  EXPECT_EQ(error_of(update_morphtarget_json(boxless, kBase, std::span(&update, 1))),
            "unexpected WolvenKit JSON: no morphtarget boundingBox");
}

}  // namespace
}  // namespace tvl::red4::update_cases
