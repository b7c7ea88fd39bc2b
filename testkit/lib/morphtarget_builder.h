// WolvenKit JSON documents of a body morphtarget and of the render data of its body mesh, for
// the morphtarget tests and the sample game: targets with their diff tables (encoded into the
// Base64 diff and mapping buffers), the base mesh's render chunks and bounding box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/base/json.h"
#include "red4/morphtarget/diffs.h"

namespace tvl::testkit {

// One render chunk of the base mesh.
struct RenderChunkBuild {
  std::uint32_t vertex_count = 0;
  Json render_mask = nullptr;  // null: the chunk has no "renderMask"
};

// A morphtarget: one name per target of `diffs`, over the base mesh's chunks.
struct MorphtargetBuild {
  std::vector<std::string> target_names;  // e.g. "t0_000_pwa_base__full_breast_small"
  red4::MorphDiffTable diffs;             // per target, per chunk
  std::vector<RenderChunkBuild> chunks;   // the base blob's render chunks
  glm::vec3 box_min{-0.5f, -0.3f, 0.0f};  // game axes, metres
  glm::vec3 box_max{0.5f, 0.3f, 1.8f};
  std::vector<std::uint8_t> render_buffer{0, 1, 2, 3};  // the base render buffer's bytes
};

// The morphtarget's WolvenKit JSON ("Header", "Data"/"RootChunk" with "targets", "blob",
// "boundingBox"), its diffs encoded with red4::encode_morph_diffs.
Json build_morphtarget_json(const MorphtargetBuild& build);

// The render data of a body mesh: chunks, bounding box and render buffer.
struct MeshRenderBuild {
  std::vector<RenderChunkBuild> chunks;
  glm::vec3 box_min{-0.5f, -0.3f, 0.0f};
  glm::vec3 box_max{0.5f, 0.3f, 1.8f};
  std::vector<std::uint8_t> render_buffer{4, 5, 6, 7};
};

// The mesh's WolvenKit JSON with "renderResourceBlob" and "boundingBox".
Json build_mesh_render_json(const MeshRenderBuild& build);

// The morphtarget's diff blob, "/Data/RootChunk/blob/Data".
Json& morphtarget_blob(Json& document);

// Raw diff and mapping buffers written over a blob as Base64, for hand-made records.
void set_raw_diff_buffers(Json& blob, const std::vector<std::uint8_t>& diffs, const std::vector<std::uint8_t>& mapping);

// One raw 12-byte diff record: packed position and the two carried words, little-endian.
void append_diff_record(std::vector<std::uint8_t>& out, std::uint32_t packed, std::uint32_t word_1, std::uint32_t word_2);

}  // namespace tvl::testkit
