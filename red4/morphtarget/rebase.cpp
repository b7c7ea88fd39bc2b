// Morphtarget render-data rebase: every lookup is made before the first write, so a document
// of the wrong shape is refused whole.
#include "red4/morphtarget/rebase.h"

#include <algorithm>

#include "red4/morphtarget/json.h"

namespace tvl::red4 {

namespace {

// A fraction, a negative number or text counts as no vertex count, the same as a missing member.
std::optional<std::uint64_t> vertex_count(const Json& chunk) {
  if (!chunk.is_object()) return std::nullopt;
  auto count = chunk.find("numVertices");
  if (count == chunk.end() || !count->is_number_unsigned()) return std::nullopt;
  return count->get<std::uint64_t>();
}

// Widens the morphtarget's box by the mesh's, axis by axis where both hold numbers.
void merge_bounding_box(Json& box, const Json& mesh_box) {
  constexpr const char* kAxes[] = {"X", "Y", "Z"};
  // The smaller Min and the larger Max win, so the box can grow but not shrink: with Min X of -0.4
  // here and -0.5 in the mesh the result is -0.5, while Max X of 0.4 against 0.3 stays 0.4. An
  // axis that is missing or not a number on either side keeps the morphtarget's value.
  for (const bool is_min : {true, false}) {
    const char* corner = is_min ? "Min" : "Max";
    for (const char* axis : kAxes) {
      Json* ours = find_json_pointer(box, fmt::format("/{}/{}", corner, axis));
      const Json* theirs = find_json_pointer(mesh_box, fmt::format("/{}/{}", corner, axis));
      if (ours == nullptr || theirs == nullptr || !ours->is_number() || !theirs->is_number()) continue;
      const double a = ours->get<double>();
      const double b = theirs->get<double>();
      *ours = is_min ? std::min(a, b) : std::max(a, b);
    }
  }
}

}  // namespace

// An unreadable count still takes its place as an empty entry, so index i stays chunk i and two
// lists can be compared directly. A value that is not an array gives an empty list.
std::vector<std::optional<std::uint64_t>> render_chunk_vertex_counts(const Json& chunk_infos) {
  std::vector<std::optional<std::uint64_t>> counts;
  if (!chunk_infos.is_array()) return counts;
  counts.reserve(chunk_infos.size());
  for (const Json& chunk : chunk_infos) counts.push_back(vertex_count(chunk));
  return counts;
}

// Both vectors get one entry per chunk, so they share an index. The masks are copies and stay
// valid after the source document changes; a mask stored as null cannot be told from an absent
// one.
ChunkMasks split_chunks_with_render_mask(const Json& chunk_infos) {
  ChunkMasks split;
  if (!chunk_infos.is_array()) return split;
  split.masks.reserve(chunk_infos.size());
  split.counts.reserve(chunk_infos.size());
  for (const Json& chunk : chunk_infos) {
    const Json* mask = find_json_pointer(chunk, "/renderMask");
    split.masks.push_back(mask != nullptr && chunk.is_object() ? *mask : Json());
    split.counts.push_back(vertex_count(chunk));
  }
  return split;
}

Red4Result<void> rebase_morphtarget_render_data(const Json& mesh, Json& morphtarget) {
  // the mesh's render data
  const Json* render_blob = find_json_pointer(mesh, "/Data/RootChunk/renderResourceBlob/Data");
  if (render_blob == nullptr) return std::unexpected(unexpected_wolvenkit_json("mesh renderResourceBlob"));
  const Json* mesh_header = find_json_pointer(*render_blob, "/header");
  if (mesh_header == nullptr) return std::unexpected(unexpected_wolvenkit_json("mesh header"));
  const Json* render_buffer = find_json_pointer(*render_blob, "/renderBuffer/Bytes");
  if (render_buffer == nullptr) return std::unexpected(unexpected_wolvenkit_json("mesh renderBuffer"));
  const Json* mesh_box = find_json_pointer(mesh, "/Data/RootChunk/boundingBox");
  if (mesh_box == nullptr) return std::unexpected(unexpected_wolvenkit_json("mesh boundingBox"));

  // the morphtarget's base chunks
  Json* base_blob = find_json_pointer(morphtarget, "/Data/RootChunk/blob/Data/baseBlob/Data");
  if (base_blob == nullptr) return std::unexpected(unexpected_wolvenkit_json("morphtarget baseBlob"));
  const Json* base_chunks = find_json_pointer(*base_blob, "/header/renderChunkInfos");
  if (base_chunks == nullptr || !base_chunks->is_array())
    return std::unexpected(unexpected_wolvenkit_json("morphtarget renderChunkInfos"));
  // Taken before the header is replaced below, because `base_chunks` points into the old header
  // and the masks would be lost with it.
  ChunkMasks base = split_chunks_with_render_mask(*base_chunks);

  // the new header: the mesh's, checked against the morphtarget's chunks
  Json header = *mesh_header;
  // Looked up in the local copy of the header, so the masks can be written there without touching
  // the mesh document or, yet, the morphtarget.
  Json* mesh_chunks = find_json_pointer(header, "/renderChunkInfos");
  if (mesh_chunks == nullptr || !mesh_chunks->is_array())
    return std::unexpected(unexpected_wolvenkit_json("mesh renderChunkInfos"));
  // Equal sizes also make the index into the mesh's chunks valid in the mask loop below.
  if (mesh_chunks->size() != base.masks.size())
    return std::unexpected(Red4Error::format(
        fmt::format("mesh has {} render chunks, morphtarget has {}", mesh_chunks->size(), base.masks.size())));
  // Compared position by position, so counts of 100, 200 against 200, 100 are refused. Two chunks
  // that both lack a count compare equal; a chunk with a count differs from one without.
  if (render_chunk_vertex_counts(*mesh_chunks) != base.counts)
    return std::unexpected(Red4Error::format(
        "the morphtarget was made for a different mesh (vertex counts differ); a modded body needs its own "
        ".morphtarget next to the .mesh"));
  for (std::size_t i = 0; i < base.masks.size(); ++i) {
    // A chunk that has no mask in the morphtarget keeps the mask that came with the mesh header.
    if (base.masks[i].is_null()) continue;
    Json& chunk = (*mesh_chunks)[i];
    // The count check does not rule this out, since a chunk that is not an object has no count and
    // can match a morphtarget chunk that lacks one. Setting a key on such a value would throw.
    if (!chunk.is_object()) return std::unexpected(unexpected_wolvenkit_json("mesh renderChunkInfos object"));
    chunk["renderMask"] = std::move(base.masks[i]);
  }

  (*base_blob)["header"] = std::move(header);
  Json* base_buffer = find_json_pointer(*base_blob, "/renderBuffer/Bytes");
  if (base_buffer == nullptr) return std::unexpected(unexpected_wolvenkit_json("morphtarget renderBuffer"));
  *base_buffer = *render_buffer;
  Json* box = find_json_pointer(morphtarget, "/Data/RootChunk/boundingBox");
  if (box == nullptr) return std::unexpected(unexpected_wolvenkit_json("morphtarget boundingBox"));
  merge_bounding_box(*box, *mesh_box);
  return {};
}

}  // namespace tvl::red4
