// libFuzzer target over the morphtarget reader: the WolvenKit JSON of a .morphtarget, its render
// data rebased onto a small morphtarget (the document standing in for the mesh), its diff
// buffers decoded, encoded back in place (which must decode to the same diffs: every vertex
// index and carried word as it was, every delta within the new quantisation step) and its
// targets rewritten for shaped bodies. The document is read once and changed in place. The
// mutator keeps the Base64 framing of the diff buffers: it decodes a buffer, changes its bytes
// and encodes it again, or changes one number of the blob's header (counts, starts, scales).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/common.hpp>
#include <glm/vec3.hpp>

#include "fuzz/fuzz_input.h"
#include "fuzz/mutate.h"
#include "red4/morphtarget/diffs.h"
#include "red4/morphtarget/json.h"
#include "red4/morphtarget/rebase.h"
#include "red4/morphtarget/update.h"
#include "red4/pipeline/json.h"

namespace {

using namespace tvl;
using namespace tvl::red4;

// A morphtarget with one render chunk, to rebase the input's render data onto.
const Json& small_morphtarget() {
  static const Json document = Json::parse(R"({"Header":{"DataType":"CR2W"},"Data":{"Version":195,"RootChunk":{
    "$type":"MorphTargetMesh","baseMesh":{"DepotPath":{"$type":"ResourcePath","$storage":"string","$value":"base\\a.mesh"}},
    "renderResourceBlob":{"HandleId":"0","Data":{"$type":"rendRenderMorphTargetMeshBlob","header":{
      "renderChunkInfos":[{"$type":"rendChunk","numVertices":3}]}}}}}})");
  return document;
}

// The largest difference re-encoding may make to a delta of a target whose deltas span
// [low, high] on one axis: one step of the new 10-bit quantisation, with room for rounding.
float allowed_error(float low, float high) {
  return (high - low) / 1023.0f + 1e-6f * (std::fabs(low) + std::fabs(high)) + 1e-30f;
}

std::string broken_round_trip(const MorphDiffTable& table, const MorphDiffTable& again) {
  if (again.size() != table.size()) return "targets";
  for (std::size_t t = 0; t < table.size(); ++t) {
    if (again[t].size() != table[t].size()) return "chunks of target " + std::to_string(t);
    glm::vec3 low(INFINITY), high(-INFINITY);
    bool finite = true;
    for (const auto& chunk : table[t])
      for (const MorphDiff& diff : chunk) {
        low = glm::min(low, diff.delta);
        high = glm::max(high, diff.delta);
        finite = finite && std::isfinite(diff.delta.x) && std::isfinite(diff.delta.y) && std::isfinite(diff.delta.z);
      }
    finite = finite && std::isfinite(high.x - low.x) && std::isfinite(high.y - low.y) && std::isfinite(high.z - low.z);
    for (std::size_t c = 0; c < table[t].size(); ++c) {
      if (again[t][c].size() != table[t][c].size()) return "diffs of target " + std::to_string(t);
      for (std::size_t d = 0; d < table[t][c].size(); ++d) {
        const MorphDiff& was = table[t][c][d];
        const MorphDiff& is = again[t][c][d];
        if (is.vertex != was.vertex) return "a vertex index";
        if (is.packed_word_1 != was.packed_word_1 || is.packed_word_2 != was.packed_word_2) return "a carried word";
        if (!finite) continue;
        for (int axis = 0; axis < 3; ++axis)
          if (!(std::fabs(is.delta[axis] - was.delta[axis]) <= allowed_error(low[axis], high[axis])))
            return "a delta of target " + std::to_string(t);
      }
    }
  }
  return {};
}

// The buffers' bytes decoded, changed (by libFuzzer's byte mutation, keeping the record size
// most times) and encoded again.
bool mutate_buffer(Json& blob, fuzz::Random& random) {
  const char* name = random() % 2 ? "diffsBuffer" : "mappingBuffer";
  Json* bytes = find_json_pointer(blob, std::string("/") + name + "/Bytes");
  if (!bytes || !bytes->is_string()) return false;
  auto decoded = fuzz::base64_decode(bytes->get<std::string>());
  if (!decoded) return false;
  const std::size_t size = decoded->size();
  fuzz::mutate_bytes(*decoded);
  if (random() % 4 != 0) decoded->resize(size);
  *bytes = fuzz::base64_encode(*decoded);
  return true;
}

std::size_t mutate(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned int seed) {
  fuzz::Random random(seed);
  auto document = fuzz::parse_for_mutation(fuzz::as_text(data, size));
  if (!document || random() % 8 == 0) return LLVMFuzzerMutate(data, size, max_size);
  Json* blob = find_json_pointer(*document, "/Data/RootChunk/blob/Data");
  const unsigned choice = random() % 8;
  if (blob && choice < 4) {
    if (!mutate_buffer(*blob, random)) fuzz::mutate_json(*blob, random);
  } else if (blob && choice < 6 && blob->contains("header")) {
    fuzz::mutate_json((*blob)["header"], random);
  } else {
    fuzz::mutate_json(*document, random);
  }
  const std::string text = fuzz::write_for_mutation(*document);
  return fuzz::deliver({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, data, size, max_size);
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  return fuzz::mutate_framed(mutate, data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = parse_wolvenkit_json(fuzz::as_text(data, size));
  if (!document) return 0;

  if (const Json* infos = find_json_pointer(*document, "/Data/RootChunk/renderResourceBlob/Data/header/renderChunkInfos")) {
    (void)render_chunk_vertex_counts(*infos);
    (void)split_chunks_with_render_mask(*infos);
  }
  Json rebased = small_morphtarget();
  (void)rebase_morphtarget_render_data(*document, rebased);

  if (Json* blob = find_json_pointer(*document, "/Data/RootChunk/blob/Data")) {
    if (auto table = decode_morph_diffs(*blob)) {
      encode_morph_diffs(*blob, *table);
      auto again = decode_morph_diffs(*blob);
      if (!again) fuzz::broken("morphtarget", "encoded diffs do not decode: " + again.error().debug());
      if (std::string wrong = broken_round_trip(*table, *again); !wrong.empty())
        fuzz::broken("morphtarget", "encoded diffs decode with another " + wrong);
    }
  }

  // the shaped bodies: every chunk one vertex moved
  std::vector<std::vector<glm::vec3>> base(2, std::vector<glm::vec3>(3, glm::vec3(0.0f)));
  MorphTargetUpdate update{"Breast", base};
  update.chunk_positions[0][1] = glm::vec3(0.01f, 0.0f, -0.02f);
  (void)update_morphtarget_json(*document, base, std::span<const MorphTargetUpdate>(&update, 1));
  return 0;
}
