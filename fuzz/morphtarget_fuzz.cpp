// libFuzzer target over the morphtarget reader: the WolvenKit JSON of a .morphtarget, its diff
// buffers decoded (and encoded back, which must decode to the same diffs), the rewrite of its
// targets for shaped bodies and the rebase of its render data on a mesh (the document itself).
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "fuzz/fuzz_input.h"
#include "red4/morphtarget/diffs.h"
#include "red4/morphtarget/json.h"
#include "red4/morphtarget/rebase.h"
#include "red4/morphtarget/update.h"
#include "red4/pipeline/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tvl;
  using namespace tvl::red4;
  auto document = parse_wolvenkit_json(fuzz::as_text(data, size));
  if (!document) return 0;

  if (Json* blob = find_json_pointer(*document, "/Data/RootChunk/blob/Data")) {
    if (auto table = decode_morph_diffs(*blob)) {
      Json encoded = *blob;
      encode_morph_diffs(encoded, *table);
      auto again = decode_morph_diffs(encoded);
      if (!again) fuzz::broken("morphtarget", "encoded diffs do not decode: " + again.error().debug());
      if (again->size() != table->size()) fuzz::broken("morphtarget", "encoded diffs lose targets");
    }
  }

  // the shaped bodies: every chunk one vertex moved
  std::vector<std::vector<glm::vec3>> base(2, std::vector<glm::vec3>(3, glm::vec3(0.0f)));
  MorphTargetUpdate update{"Breast", base};
  update.chunk_positions[0][1] = glm::vec3(0.01f, 0.0f, -0.02f);
  Json updated = *document;
  (void)update_morphtarget_json(updated, base, std::span<const MorphTargetUpdate>(&update, 1));

  Json rebased = *document;
  (void)rebase_morphtarget_render_data(*document, rebased);
  if (const Json* infos = find_json_pointer(*document, "/Data/RootChunk/renderResourceBlob/Data/header/renderChunkInfos")) {
    (void)render_chunk_vertex_counts(*infos);
    (void)split_chunks_with_render_mask(*infos);
  }
  return 0;
}
