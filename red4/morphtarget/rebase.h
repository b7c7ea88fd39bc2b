// The morphtarget rebased onto a rebuilt body mesh: the mesh's render header, render buffer
// and bounding box copied into the morphtarget's WolvenKit JSON after checking that both
// describe the same render chunks, keeping the morphtarget's own chunk render masks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/json.h"
#include "red4/error.h"

namespace tvl::red4 {

// Copies the mesh document's render data into the morphtarget document. Errors are Format;
// a failure before the header is replaced leaves the morphtarget untouched.
Red4Result<void> rebase_morphtarget_render_data(const Json& mesh, Json& morphtarget);

// Each chunk's "numVertices" when it is a non-negative integer, in order.
std::vector<std::optional<std::uint64_t>> render_chunk_vertex_counts(const Json& chunk_infos);

// Each chunk's "renderMask" (null when absent) and its vertex count, in order.
struct ChunkMasks {
  std::vector<Json> masks;
  std::vector<std::optional<std::uint64_t>> counts;
};
ChunkMasks split_chunks_with_render_mask(const Json& chunk_infos);

}  // namespace tvl::red4
