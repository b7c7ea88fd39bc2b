/*
 * Checks the trip between a MorphDiffTable, indexed by target, chunk and diff, and the header
 * lists and two Base64 buffers of a morphtarget blob. Some tests start from a table: document_with
 * encodes it, then the header and raw bytes are inspected or decode_morph_diffs reads them back.
 * Others place hand-made records, counts or damaged values in a blob and compare the decoded diffs
 * or the exact error text. A diff is a 12-byte record in diffsBuffer plus a 16-bit vertex index in
 * mappingBuffer, so a valid blob needs its counts and both buffers to agree.
 */
#include "red4/morphtarget/diffs.h"

#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "testkit/lib/morphtarget_builder.h"

namespace tvl::red4 {
namespace {

using testkit::append_diff_record;
using testkit::morphtarget_blob;
using Bytes = std::vector<std::uint8_t>;

// The two words default to fixed values, so tests that look only at positions and vertices can
// leave them out.
MorphDiff diff(glm::vec3 delta, std::uint16_t vertex, std::uint32_t word_1 = 0x11111111, std::uint32_t word_2 = 0x22222222) {
  return MorphDiff{delta, word_1, word_2, vertex};
}

// A morphtarget document holding `table`, encoded.
Json document_with(const MorphDiffTable& table) {
  testkit::MorphtargetBuild build;
  // One name per table entry keeps the name list as long as the target list.
  for (std::size_t t = 0; t < table.size(); ++t) build.target_names.push_back("target_" + std::to_string(t));
  build.diffs = table;
  return testkit::build_morphtarget_json(build);
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. Bad
// Base64 therefore yields an empty vector, and callers assert the size before they index into it.
Bytes buffer_bytes(const Json& blob, const char* buffer) {
  auto bytes = base64_decode(blob[buffer]["Bytes"].get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// Copies with memcpy because `at` need not be aligned for a 32-bit load. There is no bounds check,
// so the caller must know that at + 4 bytes exist. The value comes out in host byte order, which
// the expectations take to be little-endian.
std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

std::uint16_t u16_at(const Bytes& bytes, std::size_t at) {
  std::uint16_t value;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

// Writes the low byte first, whatever the host's byte order: 21 becomes 15 00 in hex.
void append_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A success becomes a marker text, so a refusal test that unexpectedly decodes fails with a
// readable difference instead of asking a success for its error.
std::string error_of(const Red4Result<MorphDiffTable>& result) {
  return result ? std::string("(decoded)") : result.error().text();
}

// Positions are stored in 10 bits per axis, so they return only approximately, while the vertex
// index and the two packed words must return bit for bit. The seed is fixed, and the expectations
// compare against the table itself, not against known random values.
TEST(MorphDiffs, RoundTripWithinOneQuantisationStep) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> spread(-0.05f, 0.08f);
  MorphDiffTable table(3);
  for (std::size_t t = 0; t < table.size(); ++t) {
    for (int c = 0; c < 4; ++c) {
      auto& chunk = table[t].emplace_back();
      // Gives chunks of 5, 8, 11 and 14 diffs, so both odd and even counts occur. Odd counts
      // matter because indices are stored in pairs and the last pair then needs padding.
      const int n = t == 1 ? 0 : 5 + 3 * c;  // target 1 has no diffs at all
      for (int k = 0; k < n; ++k)
        chunk.push_back(diff({spread(random), spread(random), spread(random)}, static_cast<std::uint16_t>(7 * k + c),
                             random(), random()));
    }
  }
  Json document = document_with(table);
  auto decoded = decode_morph_diffs(morphtarget_blob(document));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
  ASSERT_EQ(decoded->size(), table.size());

  for (std::size_t t = 0; t < table.size(); ++t) {
    // The tolerance comes from the scale the encoder wrote for this target. One step is scale /
    // 1023: values between -0.05 and 0.08 span at most 0.13, so a step is at most about 0.000127.
    // The factor 1.001 leaves room for float rounding.
    auto scale = read_vector3(morphtarget_blob(document)["header"]["targetPositionDiffScale"][t]);
    ASSERT_TRUE(scale.has_value());
    ASSERT_EQ((*decoded)[t].size(), table[t].size());
    for (std::size_t c = 0; c < table[t].size(); ++c) {
      ASSERT_EQ((*decoded)[t][c].size(), table[t][c].size());
      for (std::size_t k = 0; k < table[t][c].size(); ++k) {
        const MorphDiff& before = table[t][c][k];
        const MorphDiff& after = (*decoded)[t][c][k];
        EXPECT_EQ(after.vertex, before.vertex);
        EXPECT_EQ(after.packed_word_1, before.packed_word_1);
        EXPECT_EQ(after.packed_word_2, before.packed_word_2);
        for (int axis = 0; axis < 3; ++axis)
          EXPECT_NEAR(after.delta[axis], before.delta[axis], (*scale)[axis] / 1023.0f * 1.001f) << t << c << k << axis;
      }
    }
  }

  // a second round changes nothing but rounding: the table is already quantised
  encode_morph_diffs(morphtarget_blob(document), *decoded);
  // The decoded table was encoded back into the same document, so this also shows that encoding
  // over existing data works. The tolerance is now 1e-6, far below one step, so an encoder that
  // drifted by a step each round would normally be caught.
  auto again = decode_morph_diffs(morphtarget_blob(document));
  ASSERT_TRUE(again.has_value());
  for (std::size_t t = 0; t < table.size(); ++t)
    for (std::size_t c = 0; c < table[t].size(); ++c)
      for (std::size_t k = 0; k < table[t][c].size(); ++k)
        for (int axis = 0; axis < 3; ++axis)
          EXPECT_NEAR((*again)[t][c][k].delta[axis], (*decoded)[t][c][k].delta[axis], 1e-6f);
}

// The offset is the smallest value on an axis and the scale is the span. Here y runs from -0.5 to
// 0.75, giving offset -0.5 and scale 1.25, so -0.5 encodes to 0 and 0.75 to 1023. A shared value
// has span 0, and the encoder must not divide by it.
TEST(MorphDiffs, ExtremesEncodeToTheEndsOfTheRange) {
  // x shared by every diff: scale 0, encoded 0, decoded exactly
  const MorphDiffTable table = {{{diff({0.25f, -0.5f, 0.1f}, 0), diff({0.25f, 0.75f, 0.3f}, 1), diff({0.25f, 0.0f, 0.2f}, 2)}}};
  Json document = document_with(table);
  Json& blob = morphtarget_blob(document);
  const Bytes diffs = buffer_bytes(blob, "diffsBuffer");
  // Three records of 12 bytes. The check has to stop the test, since the reads below are
  // unchecked.
  ASSERT_EQ(diffs.size(), 36u);
  // The first word of a record holds x in bits 0 to 9, y in bits 10 to 19, z in bits 20 to 29 and
  // a marker in the top two bits.
  const std::uint32_t first = u32_at(diffs, 0);
  const std::uint32_t second = u32_at(diffs, 12);
  EXPECT_EQ(first >> 30, 1u);                    // top bits 01
  EXPECT_EQ(first & 0x3FF, 0u);                   // shared x
  EXPECT_EQ((first >> 10) & 0x3FF, 0u);          // smallest y
  EXPECT_EQ((second >> 10) & 0x3FF, 1023u);      // largest y
  EXPECT_EQ((first >> 20) & 0x3FF, 0u);          // smallest z
  EXPECT_EQ((second >> 20) & 0x3FF, 1023u);      // largest z

  auto decoded = decode_morph_diffs(blob);
  ASSERT_TRUE(decoded.has_value());
  const auto& chunk = (*decoded)[0][0];
  for (const MorphDiff& d : chunk) EXPECT_EQ(d.delta.x, 0.25f);
  // An encoded 0 decodes to the offset itself, so the smallest values must match exactly. The
  // largest are offset + scale, where float rounding can creep in, hence EXPECT_FLOAT_EQ below.
  EXPECT_EQ(chunk[0].delta.y, -0.5f);
  EXPECT_EQ(chunk[0].delta.z, 0.1f);
  EXPECT_FLOAT_EQ(chunk[1].delta.y, 0.75f);
  EXPECT_FLOAT_EQ(chunk[1].delta.z, 0.3f);
  EXPECT_EQ(blob["header"]["targetPositionDiffScale"][0]["X"], 0.0);
  EXPECT_EQ(blob["header"]["targetPositionDiffOffset"][0]["X"], json_f32(0.25f));
}

// Mapping counts are in 32-bit words of two indices, rounded up per chunk: 3 diffs take 2 words,
// while 2 diffs and 1 diff take 1 word each. Starts are running totals per target, so the empty
// target 1 has the same start as target 2, namely 3 records and 2 words.
TEST(MorphDiffs, BufferLayoutCountsAndStarts) {
  // target 0: chunks of 3 and 0 diffs; target 1: no diffs; target 2: chunks of 2 and 1
  const MorphDiffTable table = {
      {{diff({0, 0, 0}, 4), diff({1, 1, 1}, 9), diff({2, 2, 2}, 65535)}, {}},
      {{}, {}},
      {{diff({0, 0, 0}, 1), diff({0, 0, 1}, 2)}, {diff({0, 1, 0}, 3)}},
  };
  Json document = document_with(table);
  const Json& blob = morphtarget_blob(document);
  const Json& header = blob["header"];
  EXPECT_EQ(header["numDiffs"], 6);
  EXPECT_EQ(header["numDiffsMapping"], 2 + 0 + 1 + 1);
  EXPECT_EQ(header["numVertexDiffsInEachChunk"], Json::parse("[[3,0],[0,0],[2,1]]"));
  EXPECT_EQ(header["numVertexDiffsMappingInEachChunk"], Json::parse("[[2,0],[0,0],[1,1]]"));
  EXPECT_EQ(header["targetStartsInVertexDiffs"], Json::parse("[0,3,3]"));
  EXPECT_EQ(header["targetStartsInVertexDiffsMapping"], Json::parse("[0,2,2]"));
  for (const char* key : {"targetPositionDiffOffset", "targetPositionDiffScale"})
    for (const char* axis : {"X", "Y", "Z"}) EXPECT_EQ(header[key][1][axis], 0.0) << key << axis;

  EXPECT_EQ(buffer_bytes(blob, "diffsBuffer").size(), 6u * 12u);
  const Bytes mapping = buffer_bytes(blob, "mappingBuffer");
  ASSERT_EQ(mapping.size(), 16u);
  // The zeros at positions 3 and 7 are padding after the odd chunks of 3 and 1 diffs. Without them
  // the next chunk would begin in the middle of a word. Index 65535 shows that the full 16-bit
  // range is kept.
  const std::uint16_t expected[] = {4, 9, 65535, 0, 1, 2, 3, 0};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(u16_at(mapping, 2 * i), expected[i]) << i;
}

// Re-encoding edits the blob in place: keys the encoder does not own keep their values, and the
// header keys keep their order.
TEST(MorphDiffs, EncodeKeepsOtherKeysInPlace) {
  Json document = document_with({{{diff({0.1f, 0.2f, 0.3f}, 0)}}});
  Json& blob = morphtarget_blob(document);
  blob["header"]["targetPositionDiffScale"][0]["W"] = 7;
  const std::vector<std::string> keys_before = [&] {
    std::vector<std::string> keys;
    for (auto& [key, value] : blob["header"].items()) keys.push_back(key);
    return keys;
  }();
  // Goes from one diff to two, so the counts, scale and buffers have to change while the
  // surrounding keys stay put.
  encode_morph_diffs(blob, {{{diff({0.1f, 0.2f, 0.3f}, 0), diff({0.2f, 0.2f, 0.3f}, 1)}}});
  std::vector<std::string> keys_after;
  for (auto& [key, value] : blob["header"].items()) keys_after.push_back(key);
  EXPECT_EQ(keys_after, keys_before);
  EXPECT_EQ(blob["header"]["targetPositionDiffScale"][0]["W"], 7);
  EXPECT_EQ(blob["header"]["targetPositionDiffScale"][0]["$type"], "Vector4");
  EXPECT_EQ(blob["header"]["version"], 3);
  EXPECT_EQ(blob["diffsBuffer"]["BufferId"], "0");
}

// Builds the input without the encoder, so an error shared by encoder and decoder cannot cancel
// out. Records are read back to back, but the index position moves on by the declared word count
// of each chunk.
TEST(MorphDiffs, DecodesHandMadeRecords) {
  // two targets; target 0's chunk 0 claims 3 mapping words for 1 diff, so chunk 1's indices
  // start at byte 12
  Json document = document_with({{{}, {}}, {{}}});
  Json& blob = morphtarget_blob(document);
  Json& header = blob["header"];
  header["numVertexDiffsInEachChunk"] = Json::parse("[[1,2],[1]]");
  header["numVertexDiffsMappingInEachChunk"] = Json::parse("[[3,1],[1]]");
  // Integers and floats are mixed on purpose, since both are valid number forms for a component.
  header["targetPositionDiffScale"][0] = {{"X", 2}, {"Y", 4.0}, {"Z", 8}};
  header["targetPositionDiffOffset"][0] = {{"X", -1}, {"Y", -2}, {"Z", -3}};
  header["targetPositionDiffScale"][1] = {{"X", 1}, {"Y", 1}, {"Z", 1}};
  header["targetPositionDiffOffset"][1] = {{"X", 0}, {"Y", 0}, {"Z", 0}};
  Bytes diffs;
  // Decodes as encoded / 1023 * scale + offset: x is 0 * 2 - 1 = -1, y is 1 * 4 - 2 = 2, and z is
  // 511 / 1023 * 8 - 3.
  append_diff_record(diffs, 0x40000000u | (1023u << 10) | (511u << 20), 0xAAAAAAAA, 0xBBBBBBBB);
  append_diff_record(diffs, 0xC0000000u | 1023u, 1, 2);  // top bits are ignored when read
  append_diff_record(diffs, 0x40000000u, 3, 4);
  append_diff_record(diffs, 0x40000000u | (1023u << 20), 5, 6);
  Bytes mapping;
  // Ten indices make five words: three for chunk 0, of which only the first index, 7, is used,
  // then 21 and 22 for chunk 1, then 30 with padding for target 1. A decoder that derived the step
  // from the diff count would read chunk 1 from byte 4 and get zeros.
  for (std::uint16_t v : {7, 0, 0, 0, 0, 0, 21, 22, 30, 0}) append_u16(mapping, v);
  testkit::set_raw_diff_buffers(blob, diffs, mapping);

  auto decoded = decode_morph_diffs(blob);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
  const MorphDiff& first = (*decoded)[0][0][0];
  EXPECT_EQ(first.delta, glm::vec3(-1.0f, 2.0f, 511.0f / 1023.0f * 8.0f - 3.0f));
  EXPECT_EQ(first.packed_word_1, 0xAAAAAAAAu);
  EXPECT_EQ(first.packed_word_2, 0xBBBBBBBBu);
  EXPECT_EQ(first.vertex, 7);
  EXPECT_EQ((*decoded)[0][1][0].delta, glm::vec3(1.0f, -2.0f, -3.0f));
  EXPECT_EQ((*decoded)[0][1][0].vertex, 21);
  EXPECT_EQ((*decoded)[0][1][1].vertex, 22);
  EXPECT_EQ((*decoded)[1][0][0].delta, glm::vec3(0.0f, 0.0f, 1.0f));
  EXPECT_EQ((*decoded)[1][0][0].vertex, 30);
}

// A blob of one target with one chunk of `count` diffs over the given buffers.
Json one_chunk_blob(std::uint64_t count, const Bytes& diffs, const Bytes& mapping) {
  Json document = document_with({{{}}});
  Json blob = morphtarget_blob(document);
  blob["header"]["numVertexDiffsInEachChunk"] = Json::array({Json::array({count})});
  // Rounds up to whole words of two indices, so 1 or 2 diffs need one word and 3 need two.
  blob["header"]["numVertexDiffsMappingInEachChunk"] = Json::array({Json::array({(count + 1) / 2})});
  testkit::set_raw_diff_buffers(blob, diffs, mapping);
  return blob;
}

// Each case damages one thing in a blob that is known to decode. The exact text matters because it
// tells which check refused the input.
TEST(MorphDiffs, DecodeRefusals) {
  Bytes two_records;
  append_diff_record(two_records, 0x40000000, 0, 0);
  append_diff_record(two_records, 0x40000000, 0, 0);
  const Bytes two_indices = {1, 0, 2, 0};
  const Json sound = one_chunk_blob(2, two_records, two_indices);
  // Without this, a blob that was broken from the start could let a case pass for the wrong
  // reason.
  ASSERT_TRUE(decode_morph_diffs(sound).has_value());

  struct Case {
    const char* rule;
    std::function<void(Json&)> edit;
    std::string error;
  } cases[] = {
      {"no diffs buffer", [](Json& b) { b.erase("diffsBuffer"); }, "unexpected WolvenKit JSON: no diffsBuffer"},
      {"diffs bytes not text", [](Json& b) { b["diffsBuffer"]["Bytes"] = 5; }, "unexpected WolvenKit JSON: no diffsBuffer"},
      {"diffs padding missing", [](Json& b) { b["diffsBuffer"]["Bytes"] = "QAAAAAAAAAAAAAAAQAAAAAAAAAAAAAAAA"; },
       "morphtarget diffsBuffer: Invalid input length: 33"},
      {"diffs padding short", [](Json& b) { b["diffsBuffer"]["Bytes"] = "QAA"; }, "morphtarget diffsBuffer: Invalid padding"},
      {"no mapping buffer", [](Json& b) { b["mappingBuffer"] = Json::object(); }, "unexpected WolvenKit JSON: no mappingBuffer"},
      {"mapping not Base64", [](Json& b) { b["mappingBuffer"]["Bytes"] = "AQ*A"; },
       "morphtarget mappingBuffer: Invalid symbol 42, offset 2."},
      {"count with a decimal point", [](Json& b) { b["header"]["numVertexDiffsInEachChunk"] = Json::parse("[[2.0]]"); },
       "unexpected WolvenKit JSON: no numVertexDiffsInEachChunk"},
      {"count with an exponent", [](Json& b) { b["header"]["numVertexDiffsInEachChunk"] = Json::parse("[[2e0]]"); },
       "unexpected WolvenKit JSON: no numVertexDiffsInEachChunk"},
      {"negative count", [](Json& b) { b["header"]["numVertexDiffsInEachChunk"] = Json::parse("[[-2]]"); },
       "unexpected WolvenKit JSON: no numVertexDiffsInEachChunk"},
      {"counts not nested", [](Json& b) { b["header"]["numVertexDiffsInEachChunk"] = Json::parse("[2]"); },
       "unexpected WolvenKit JSON: no numVertexDiffsInEachChunk"},
      {"no header", [](Json& b) { b.erase("header"); }, "unexpected WolvenKit JSON: no numVertexDiffsInEachChunk"},
      {"mapping counts missing", [](Json& b) { b["header"].erase("numVertexDiffsMappingInEachChunk"); },
       "unexpected WolvenKit JSON: no numVertexDiffsMappingInEachChunk"},
      {"mapping counts one chunk short", [](Json& b) { b["header"]["numVertexDiffsMappingInEachChunk"] = Json::parse("[[]]"); },
       "unexpected WolvenKit JSON: no numVertexDiffsMappingInEachChunk"},
      {"no scale", [](Json& b) { b["header"].erase("targetPositionDiffScale"); }, "unexpected WolvenKit JSON: no Vector4"},
      {"scale without Z", [](Json& b) { b["header"]["targetPositionDiffScale"][0].erase("Z"); },
       "unexpected WolvenKit JSON: no Vector4"},
      {"offset as text", [](Json& b) { b["header"]["targetPositionDiffOffset"][0]["Y"] = "0"; },
       "unexpected WolvenKit JSON: no Vector4"},
      {"offset list too short", [](Json& b) { b["header"]["targetPositionDiffOffset"] = Json::array(); },
       "unexpected WolvenKit JSON: no Vector4"},
      {"more diffs than records", [](Json& b) { b["header"]["numVertexDiffsInEachChunk"] = Json::parse("[[3]]"); },
       "morphtarget diffsBuffer is too short"},
      {"mapping one byte short",
       [](Json& b) { b["mappingBuffer"]["Bytes"] = base64_encode(Bytes{1, 0, 2}); }, "morphtarget mappingBuffer is too short"},
      {"last record cut after its first word",
       [&](Json& b) {
         // Keeps 16 of 24 bytes: one whole record and the first word of the second. A decoder that
         // only checked for the position word would read past the end for the other two.
         Bytes cut = two_records;
         cut.resize(16);
         b["diffsBuffer"]["Bytes"] = base64_encode(cut);
       },
       "morphtarget diffsBuffer is too short"},
      {"a count no buffer could hold",
       [](Json& b) { b["header"]["numVertexDiffsInEachChunk"] = Json::parse("[[18446744073709551615]]"); },
       "morphtarget diffsBuffer is too short"},
  };
  for (const Case& c : cases) {
    // Takes a fresh copy, so one case's damage does not carry over to the next.
    Json blob = sound;
    c.edit(blob);
    EXPECT_EQ(error_of(decode_morph_diffs(blob)), c.error) << c.rule;
  }
}

// A mapping count only moves the position for the chunk after it, so chunk 0 still reads its index
// and chunk 1 is the one that must fail. The step of 4 bytes per word must not wrap around in 64
// bits.
TEST(MorphDiffs, HugeMappingCountsFailTheNextRead) {
  Bytes records;
  append_diff_record(records, 0x40000000, 0, 0);
  append_diff_record(records, 0x40000000, 0, 0);
  Json blob = one_chunk_blob(1, records, {1, 0, 0, 0, 2, 0, 0, 0});
  blob["header"]["numVertexDiffsInEachChunk"] = Json::parse("[[1,1]]");
  blob["header"]["numVertexDiffsMappingInEachChunk"] = Json::parse("[[18446744073709551615,1]]");
  EXPECT_EQ(error_of(decode_morph_diffs(blob)), "morphtarget mappingBuffer is too short");
  // With plain 64-bit arithmetic 4 * 2^62 is 0, so chunk 1 would read chunk 0's index again and
  // the blob would seem valid.
  blob["header"]["numVertexDiffsMappingInEachChunk"] = Json::parse("[[4611686018427387904,1]]");  // 4 x M wraps to 0
  EXPECT_EQ(error_of(decode_morph_diffs(blob)), "morphtarget mappingBuffer is too short");
  // With honest counts the same buffers decode, so the failures above come from the mapping counts
  // alone.
  blob["header"]["numVertexDiffsMappingInEachChunk"] = Json::parse("[[1,1]]");
  EXPECT_TRUE(decode_morph_diffs(blob).has_value());
}

// Reading needs an object with numeric X, Y and Z and ignores W. An array, a missing component or
// a null is refused.
TEST(MorphDiffs, Vector3ReadsEveryNumberForm) {
  auto read = read_vector3(Json::parse(R"({"X": 1, "Y": -2, "Z": 0.5, "W": "ignored"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, glm::vec3(1.0f, -2.0f, 0.5f));
  for (const char* bad : {R"([1, 2, 3])", R"({"X": 1, "Y": 2})", R"({"X": 1, "Y": null, "Z": 3})", "null"})
    EXPECT_EQ(read_vector3(Json::parse(bad)).error().text(), "unexpected WolvenKit JSON: no Vector4") << bad;

  Json object = {{"$type", "Vector4"}, {"W", 1}};
  // Existing members stay in front and missing ones are added behind them. The float 0.1f is
  // widened to double, hence the long decimal, and infinity is dumped as null, which read_vector3
  // would refuse when read back.
  write_vector3(object, {0.1f, std::numeric_limits<float>::infinity(), -3.0f});
  EXPECT_EQ(dump_compact(object), R"({"$type":"Vector4","W":1,"X":0.10000000149011612,"Y":null,"Z":-3.0})");
}

}  // namespace
}  // namespace tvl::red4
