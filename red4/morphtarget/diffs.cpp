// Morphtarget diff records: decoding walks the records target by target and chunk by chunk,
// checking every read against the decoded buffers; encoding re-quantises each target over the
// span of its deltas.
#include "red4/morphtarget/diffs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core/base/base64.h"
#include "red4/morphtarget/json.h"

namespace tvl::red4 {

namespace {

constexpr std::size_t kDiffRecordSize = 12;  // packed delta, two carried words
constexpr std::size_t kMappingWordSize = 4;  // two u16 vertex indices
constexpr std::uint32_t kQuantMax = 1023;    // 10 bits per axis
// Bit 30 lies above the three 10-bit axis fields (bits 0 to 29), so it never mixes with a
// quantised value, and decoding masks it away.
constexpr std::uint32_t kPackedTopBits = 0x40000000;

using CountList = std::vector<std::vector<std::uint64_t>>;

// Copies the bytes in host order with memcpy, so `at` needs no alignment. There is no bounds check
// here: the caller must have passed the range through fits first.
std::uint32_t load_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

std::uint16_t load_u16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint16_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

void append_diff_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &value, sizeof value);
  out.insert(out.end(), bytes, bytes + 4);
}

void append_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  std::uint8_t bytes[2];
  std::memcpy(bytes, &value, sizeof value);
  out.insert(out.end(), bytes, bytes + 2);
}

// True when `length` bytes starting at `index` x `unit` + `extra` lie inside `size` bytes;
// false on any overflow.
bool fits(std::uint64_t index, std::uint64_t unit, std::uint64_t extra, std::uint64_t length, std::size_t size) {
  std::uint64_t start;
  std::uint64_t end;
  // Each step is checked because the inputs come from the document. A first_word saturated at 2^64
  // - 1, times 4, overflows and is refused instead of wrapping to a small offset that would look
  // valid.
  if (__builtin_mul_overflow(index, unit, &start) || __builtin_add_overflow(start, extra, &start) ||
      __builtin_add_overflow(start, length, &end))
    return false;
  return end <= size;
}

// An array of arrays of non-negative integers (no fraction, no exponent, no sign).
Red4Result<CountList> read_count_list(const Json& header, std::string_view key) {
  const Json* list = find_json_pointer(header, fmt::format("/{}", key));
  if (list == nullptr || !list->is_array()) return std::unexpected(unexpected_wolvenkit_json(key));
  CountList counts;
  counts.reserve(list->size());
  for (const Json& target : *list) {
    if (!target.is_array()) return std::unexpected(unexpected_wolvenkit_json(key));
    std::vector<std::uint64_t>& chunks = counts.emplace_back();
    chunks.reserve(target.size());
    for (const Json& count : target) {
      if (!count.is_number_unsigned()) return std::unexpected(unexpected_wolvenkit_json(key));
      chunks.push_back(count.get<std::uint64_t>());
    }
  }
  return counts;
}

// Element `target` of the header's vector list `key`, read with read_vector3.
Red4Result<glm::vec3> read_target_vector(const Json& header, std::string_view key, std::size_t target) {
  const Json* list = find_json_pointer(header, fmt::format("/{}", key));
  // Handing read_vector3 a null value makes a missing or short list fail with the same error as a
  // malformed element.
  if (list == nullptr || !list->is_array() || target >= list->size()) return read_vector3(Json());
  return read_vector3((*list)[target]);
}

// The member `key` of `object`, made an object when it is not one (a document decode accepted
// always has one).
Json& object_member(Json& object, std::string_view key) {
  if (!object.is_object()) object = Json::object();
  // Indexing inserts a null member when the key is absent, which the next line turns into an
  // object.
  Json& member = object[std::string(key)];
  if (!member.is_object()) member = Json::object();
  return member;
}

// Element `target` of the header's vector list `key`, made an object when needed.
Json& target_vector(Json& header, std::string_view key, std::size_t target) {
  Json& list = header[std::string(key)];
  if (!list.is_array()) list = Json::array();
  while (list.size() <= target) list.push_back(Json::object());
  // The reference points into the list's storage, so it must be used before the list grows again;
  // the encoder writes through it at once.
  Json& element = list[target];
  if (!element.is_object()) element = Json::object();
  return element;
}

// The quantised value of one axis: (delta - offset) / scale on 0..1023, halves away from zero.
std::uint32_t quantise(float delta, float offset, float scale) {
  // An axis on which all deltas are equal has scale 0 and would divide by zero. Storing 0 loses
  // nothing there, since dequantise then returns the offset itself.
  if (!(scale > 0.0f)) return 0;
  // With offset -1 and scale 2, a delta of 0 gives 0.5 * 1023 = 511.5, stored as 512; dequantise
  // returns about 0.00098. The rounding error is therefore up to half a step, scale / 2046, apart
  // from float rounding.
  const float q = std::round((delta - offset) / scale * static_cast<float>(kQuantMax));
  // clamp would let a NaN through, and converting NaN to an integer is undefined behaviour.
  if (std::isnan(q)) return 0;
  return static_cast<std::uint32_t>(std::clamp(q, 0.0f, static_cast<float>(kQuantMax)));
}

float dequantise(std::uint32_t q, float scale, float offset) {
  // Inverse of quantise: 0 gives the offset, and 1023 gives offset + scale, the far end of the
  // target's span.
  return static_cast<float>(q) / static_cast<float>(kQuantMax) * scale + offset;
}

// A target without chunks still gets an empty inner array, because decoding takes the number of
// targets from the length of the outer one.
Json counts_json(const CountList& counts) {
  Json out = Json::array();
  for (const auto& target : counts) {
    Json chunks = Json::array();
    for (std::uint64_t count : target) chunks.push_back(count);
    out.push_back(std::move(chunks));
  }
  return out;
}

}  // namespace

Red4Result<std::vector<std::uint8_t>> read_buffer_bytes(const Json& blob, std::string_view buffer) {
  const Json* text = find_json_pointer(blob, fmt::format("/{}/Bytes", buffer));
  if (text == nullptr || !text->is_string()) return std::unexpected(unexpected_wolvenkit_json(buffer));
  auto bytes = base64_decode(text->get_ref<const std::string&>());
  if (!bytes) return std::unexpected(Red4Error::format(fmt::format("morphtarget {}: {}", buffer, bytes.error())));
  return std::move(*bytes);
}

Red4Result<glm::vec3> read_vector3(const Json& value) {
  glm::vec3 out;
  constexpr const char* kAxes[] = {"X", "Y", "Z"};
  for (int axis = 0; axis < 3; ++axis) {
    // For a value that is not an object, both sides become end(), so it fails in the same branch
    // as a missing axis.
    auto number = value.is_object() ? value.find(kAxes[axis]) : value.end();
    if (number == value.end() || !number->is_number()) return std::unexpected(unexpected_wolvenkit_json("Vector4"));
    out[axis] = static_cast<float>(number->get<double>());
  }
  return out;
}

// Assigns three members and leaves any others the object already has as they are.
void write_vector3(Json& object, glm::vec3 value) {
  if (!object.is_object()) object = Json::object();
  object["X"] = json_f32(value.x);
  object["Y"] = json_f32(value.y);
  object["Z"] = json_f32(value.z);
}

Red4Result<MorphDiffTable> decode_morph_diffs(const Json& blob) {
  // A missing header is treated as an empty one, so the failure surfaces at the first count list,
  // after both buffers have been decoded. It is static so that the reference below can bind to it.
  static const Json kEmptyHeader = Json::object();
  const Json* header_found = find_json_pointer(blob, "/header");
  const Json& header = header_found != nullptr ? *header_found : kEmptyHeader;

  auto diffs = read_buffer_bytes(blob, "diffsBuffer");
  if (!diffs) return std::unexpected(diffs.error());
  auto mapping = read_buffer_bytes(blob, "mappingBuffer");
  if (!mapping) return std::unexpected(mapping.error());
  auto counts = read_count_list(header, "numVertexDiffsInEachChunk");
  if (!counts) return std::unexpected(counts.error());
  auto map_counts = read_count_list(header, "numVertexDiffsMappingInEachChunk");
  if (!map_counts) return std::unexpected(map_counts.error());

  MorphDiffTable table;
  table.reserve(counts->size());
  // Chunk positions come from these running sums, not from the header's start lists. If the first
  // chunk has 3 records and 2 mapping words, the second starts at byte 36 of the diffs and byte 8
  // of the mapping.
  std::uint64_t first_record = 0;  // D: records of all earlier chunks
  std::uint64_t first_word = 0;    // M: mapping words of all earlier chunks
  for (std::size_t t = 0; t < counts->size(); ++t) {
    // Read once per target, before its chunks, so even a target with no chunks needs a valid scale
    // and offset.
    auto scale = read_target_vector(header, "targetPositionDiffScale", t);
    if (!scale) return std::unexpected(scale.error());
    auto offset = read_target_vector(header, "targetPositionDiffOffset", t);
    if (!offset) return std::unexpected(offset.error());

    auto& chunks = table.emplace_back();
    chunks.reserve((*counts)[t].size());
    for (std::size_t c = 0; c < (*counts)[t].size(); ++c) {
      const std::uint64_t n = (*counts)[t][c];
      auto& chunk = chunks.emplace_back();
      // reserve only what the buffer can hold: a count is not trusted before its records exist
      const std::uint64_t records_left = diffs->size() / kDiffRecordSize - first_record;
      // A claimed count of 1,000,000 with 100 records left reserves room for 100; the loop below
      // then fails at the first record that is not there.
      chunk.reserve(static_cast<std::size_t>(std::min(n, records_left)));
      for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t record = first_record + k;
        // The order of the three checks decides which error is reported: when a record is cut off
        // after its first 4 bytes and the mapping is short too, the mapping error wins. All three
        // must pass before any load below.
        if (!fits(record, kDiffRecordSize, 0, 4, diffs->size()))
          return std::unexpected(Red4Error::format("morphtarget diffsBuffer is too short"));
        if (!fits(first_word, kMappingWordSize, 2 * k, 2, mapping->size()))
          return std::unexpected(Red4Error::format("morphtarget mappingBuffer is too short"));
        if (!fits(record, kDiffRecordSize, 0, kDiffRecordSize, diffs->size()))
          return std::unexpected(Red4Error::format("morphtarget diffsBuffer is too short"));

        const std::size_t at = static_cast<std::size_t>(record * kDiffRecordSize);
        const std::uint32_t packed = load_u32(*diffs, at);
        MorphDiff diff;
        // The axes sit in bits 0-9, 10-19 and 20-29; the mask drops everything above, including
        // the bit that encoding sets.
        diff.delta.x = dequantise(packed & kQuantMax, scale->x, offset->x);
        diff.delta.y = dequantise((packed >> 10) & kQuantMax, scale->y, offset->y);
        diff.delta.z = dequantise((packed >> 20) & kQuantMax, scale->z, offset->z);
        diff.packed_word_1 = load_u32(*diffs, at + 4);
        diff.packed_word_2 = load_u32(*diffs, at + 8);
        // Vertex indices are packed two to a word from the chunk's first word: with first_word 2,
        // the record k = 3 reads bytes 14 and 15.
        diff.vertex = load_u16(*mapping, static_cast<std::size_t>(first_word * kMappingWordSize + 2 * k));
        chunk.push_back(diff);
      }
      // Checked even for a chunk with no records, so the mapping counts must cover at least every
      // target and chunk of the record counts.
      if (t >= map_counts->size() || c >= (*map_counts)[t].size())
        return std::unexpected(unexpected_wolvenkit_json("numVertexDiffsMappingInEachChunk"));
      // every record of the chunk was read, so first_record stays below the buffer's record count
      first_record += n;
      // a mapping count is never read from memory, so it may be anything: saturate, and the next
      // mapping read fails its bound
      if (__builtin_add_overflow(first_word, (*map_counts)[t][c], &first_word))
        first_word = std::numeric_limits<std::uint64_t>::max();
    }
  }
  return table;
}

// Inverse of decode_morph_diffs: both buffers, the counts and the start lists are rebuilt from the
// table, and unrelated members of the blob stay. Vertex indices and the two carried words survive
// a round trip exactly, while deltas are rounded again to the target's new span.
void encode_morph_diffs(Json& blob, const MorphDiffTable& table) {
  if (!blob.is_object()) blob = Json::object();
  Json& header = object_member(blob, "header");
  std::vector<std::uint8_t> diffs;
  std::vector<std::uint8_t> mapping;
  CountList chunk_counts;
  CountList chunk_words;
  Json diff_starts = Json::array();
  Json mapping_starts = Json::array();

  for (std::size_t t = 0; t < table.size(); ++t) {
    // the target's quantisation spans its deltas
    glm::vec3 low(std::numeric_limits<float>::infinity());
    glm::vec3 high(-std::numeric_limits<float>::infinity());
    for (const auto& chunk : table[t])
      for (const MorphDiff& diff : chunk)
        for (int axis = 0; axis < 3; ++axis) {
          // Comparisons with NaN are false, so a NaN delta leaves the span as it was.
          if (diff.delta[axis] < low[axis]) low[axis] = diff.delta[axis];
          if (diff.delta[axis] > high[axis]) high[axis] = diff.delta[axis];
        }
    glm::vec3 offset(0.0f);
    glm::vec3 scale(0.0f);
    // A target without records never touches low, which stays infinite; it then keeps zero for
    // offset and scale instead of writing infinities into the header.
    if (std::isfinite(low.x)) {
      offset = low;
      scale = high - low;
    }
    write_vector3(target_vector(header, "targetPositionDiffOffset", t), offset);
    write_vector3(target_vector(header, "targetPositionDiffScale", t), scale);
    // Taken before this target's records are appended, so both starts point at its first record
    // and first mapping word. An empty target gets the same starts as the one after it.
    diff_starts.push_back(diffs.size() / kDiffRecordSize);
    mapping_starts.push_back(mapping.size() / kMappingWordSize);

    auto& counts = chunk_counts.emplace_back();
    auto& words = chunk_words.emplace_back();
    for (const auto& chunk : table[t]) {
      for (const MorphDiff& diff : chunk) {
        // quantise never exceeds 1023, so the shifted fields cannot overlap. Quantised values 1, 2
        // and 3 pack to 0x40300801.
        const std::uint32_t packed = kPackedTopBits | quantise(diff.delta.x, offset.x, scale.x) |
                                     (quantise(diff.delta.y, offset.y, scale.y) << 10) |
                                     (quantise(diff.delta.z, offset.z, scale.z) << 20);
        append_diff_u32(diffs, packed);
        append_diff_u32(diffs, diff.packed_word_1);
        append_diff_u32(diffs, diff.packed_word_2);
        append_u16(mapping, diff.vertex);
      }
      // the mapping of a chunk fills whole 32-bit words
      const std::uint64_t n = chunk.size();
      // Decoding finds the next chunk by whole words, so an odd chunk needs this filler index;
      // without it, every later vertex index would be read 2 bytes off.
      if (n % 2 == 1) append_u16(mapping, 0);
      counts.push_back(n);
      // Half of n rounded up: 5 records take 3 words, 4 take 2.
      words.push_back(n - n / 2);
    }
  }

  // Both divisions are exact, since records are appended whole and the mapping was padded after
  // each chunk. The totals therefore equal the sums of the per-chunk counts written below.
  header["numDiffs"] = diffs.size() / kDiffRecordSize;
  header["numDiffsMapping"] = mapping.size() / kMappingWordSize;
  header["numVertexDiffsInEachChunk"] = counts_json(chunk_counts);
  header["numVertexDiffsMappingInEachChunk"] = counts_json(chunk_words);
  header["targetStartsInVertexDiffs"] = std::move(diff_starts);
  header["targetStartsInVertexDiffsMapping"] = std::move(mapping_starts);
  object_member(blob, "diffsBuffer")["Bytes"] = base64_encode(diffs);
  object_member(blob, "mappingBuffer")["Bytes"] = base64_encode(mapping);
}

}  // namespace tvl::red4
