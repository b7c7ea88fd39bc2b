// Morphtarget diff buffers inside a morphtarget's WolvenKit JSON blob: the packed 12-byte diff
// records (10-10-10 quantised delta plus two carried words), the u16 vertex mapping padded to
// 32-bit words per chunk, and the per-target scale and offset of the quantisation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "core/base/json.h"
#include "red4/error.h"

namespace tvl::red4 {

// One vertex diff of a target in one render chunk.
struct MorphDiff {
  glm::vec3 delta{0.0f};             // position offset, game axes
  std::uint32_t packed_word_1 = 0;   // the record's second word, carried unchanged
  std::uint32_t packed_word_2 = 0;   // the record's third word, carried unchanged
  std::uint16_t vertex = 0;          // vertex index within the render chunk

  bool operator==(const MorphDiff&) const = default;
};

// Per target, per render chunk, the diffs in buffer order. Chunk counts may differ between
// targets; empty chunks are allowed.
using MorphDiffTable = std::vector<std::vector<std::vector<MorphDiff>>>;

// Decodes every target's diffs from the blob ("/Data/RootChunk/blob/Data"). Reads only; errors
// are Format.
Red4Result<MorphDiffTable> decode_morph_diffs(const Json& blob);

// Rewrites the blob's counts, starts, per-target scale and offset and both buffers from
// `table`, whose target count is that of the decoded table. Never fails.
void encode_morph_diffs(Json& blob, const MorphDiffTable& table);

// The Base64-decoded "/{buffer}/Bytes" of the blob; `buffer` is "diffsBuffer" or
// "mappingBuffer".
Red4Result<std::vector<std::uint8_t>> read_buffer_bytes(const Json& blob, std::string_view buffer);

// The numbers "X", "Y", "Z" of an object, or "unexpected WolvenKit JSON: no Vector4".
Red4Result<glm::vec3> read_vector3(const Json& value);

// Sets "X", "Y", "Z" of an object (made one if it is not) to the f32 values widened to double.
void write_vector3(Json& object, glm::vec3 value);

}  // namespace tvl::red4
