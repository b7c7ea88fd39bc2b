// Morphtarget and mesh WolvenKit JSON in the shape the CLI converts them to: typed objects
// ("$type"), CNames with "$value", buffers with "Bytes", Vector4 corners.
#include "testkit/lib/morphtarget_builder.h"

#include <cstring>

#include "core/base/base64.h"

namespace tvl::testkit {

namespace {

// Turns plain build structs into the JSON trees of a morphtarget or a mesh. Small helpers make the
// repeated pieces (vectors, boxes, chunk lists, buffers), the two build functions nest them into a
// blob and a root object, and document_json adds the type tag and the outer header. A
// morphtarget's blob is first assembled with empty diff and mapping buffers and then handed to
// red4::encode_morph_diffs. The last functions work on a finished blob, replacing those buffers
// with hand-made records.
Json vector4_json(glm::vec3 v, float w) {
  return {{"$type", "Vector4"}, {"W", json_f32(w)}, {"X", json_f32(v.x)}, {"Y", json_f32(v.y)}, {"Z", json_f32(v.z)}};
}

Json box_json(glm::vec3 min, glm::vec3 max) {
  return {{"$type", "Box"}, {"Max", vector4_json(max, 1.0f)}, {"Min", vector4_json(min, 1.0f)}};
}

Json chunk_infos_json(const std::vector<RenderChunkBuild>& chunks) {
  // Starts as an array, so a build without chunks gives an empty list rather than null. The order
  // of `chunks` is kept.
  Json infos = Json::array();
  for (const RenderChunkBuild& chunk : chunks) {
    Json info = {{"$type", "rendChunk"}, {"chunkIndices", {{"$type", "rendIndexBufferChunk"}, {"pe", "IBT_UInt16"}}},
                 {"numVertices", chunk.vertex_count}};
    if (!chunk.render_mask.is_null()) info["renderMask"] = chunk.render_mask;
    infos.push_back(std::move(info));
  }
  return infos;
}

// Ids are written as strings and must differ within one document: the morphtarget uses 0 for
// diffs, 1 for mapping and 2 for the render buffer.
Json buffer_json(const std::vector<std::uint8_t>& bytes, int id) {
  return {{"BufferId", std::to_string(id)}, {"Flags", 0}, {"Bytes", base64_encode(bytes)}};
}

Json document_json(const char* type, Json root_chunk) {
  // The type goes in first and the root's keys are merged over it, so a "$type" inside
  // `root_chunk` would win; neither caller sets one.
  Json typed = {{"$type", type}};
  typed.update(root_chunk);
  return {{"Header",
           {{"WolvenKitVersion", "8.14.0"}, {"WKitJsonVersion", "0.0.9"}, {"GameVersion", 2200},
            {"ExportedDateTime", "2024-01-01T00:00:00Z"}, {"DataType", "CR2W"}, {"ArchiveFileName", ""}}},
          {"Data", {{"Version", 195}, {"BuildVersion", 0}, {"RootChunk", std::move(typed)}, {"EmbeddedFiles", Json::array()}}}};
}

}  // namespace

Json build_morphtarget_json(const MorphtargetBuild& build) {
  Json targets = Json::array();
  for (const std::string& name : build.target_names)
    targets.push_back({{"$type", "MorphTargetMeshEntry"},
                       {"name", {{"$type", "CName"}, {"$storage", "string"}, {"$value", name}}},
                       {"numVertices", 0}});

  // scale and offset elements exist for every target, as the game writes them
  Json scales = Json::array();
  Json offsets = Json::array();
  // Counts here and in "numTargets" come from `diffs`, while the "targets" entries come from
  // `target_names`, so a build needs one name per diff table. Three tables give three zero vectors
  // in each array.
  for (std::size_t t = 0; t < build.diffs.size(); ++t) {
    scales.push_back(vector4_json(glm::vec3(0.0f), 0.0f));
    offsets.push_back(vector4_json(glm::vec3(0.0f), 0.0f));
  }
  Json header = {{"$type", "rendRenderMorphTargetMeshBlobHeader"},
                 {"version", 3},
                 {"numTargets", build.diffs.size()},
                 {"targetPositionDiffScale", std::move(scales)},
                 {"targetPositionDiffOffset", std::move(offsets)}};
  Json base_blob = {{"$type", "rendRenderMeshBlob"},
                    {"header", {{"$type", "rendRenderMeshBlobHeader"}, {"version", 21},
                                {"renderChunkInfos", chunk_infos_json(build.chunks)}}},
                    {"renderBuffer", buffer_json(build.render_buffer, 2)}};
  Json blob = {{"$type", "rendRenderMorphTargetMeshBlob"},
               {"header", std::move(header)},
               {"baseBlob", {{"HandleId", "1"}, {"Data", std::move(base_blob)}}},
               {"diffsBuffer", buffer_json({}, 0)},
               {"mappingBuffer", buffer_json({}, 1)}};
  // Has to run while `blob` is still its own object, since it is moved into the root just below.
  red4::encode_morph_diffs(blob, build.diffs);

  Json root = {{"cookingPlatform", "PLATFORM_PC"},
               {"baseMesh", {{"DepotPath", {{"$type", "ResourcePath"}, {"$storage", "string"}, {"$value", ""}}}, {"Flags", "Default"}}},
               {"blob", {{"HandleId", "0"}, {"Data", std::move(blob)}}},
               {"boundingBox", box_json(build.box_min, build.box_max)},
               {"targets", std::move(targets)}};
  return document_json("MorphTargetMesh", std::move(root));
}

Json build_mesh_render_json(const MeshRenderBuild& build) {
  Json render_blob = {{"$type", "rendRenderMeshBlob"},
                      {"header", {{"$type", "rendRenderMeshBlobHeader"}, {"version", 21},
                                  {"renderChunkInfos", chunk_infos_json(build.chunks)},
                                  {"quantizationScale", vector4_json(glm::vec3(1.0f), 0.0f)}}},
                      {"renderBuffer", buffer_json(build.render_buffer, 0)}};
  Json root = {{"cookingPlatform", "PLATFORM_PC"},
               {"boundingBox", box_json(build.box_min, build.box_max)},
               {"renderResourceBlob", {{"HandleId", "0"}, {"Data", std::move(render_blob)}}}};
  return document_json("CMesh", std::move(root));
}

// The reference points into `document`, so it is usable only as long as that document lives and
// its blob is not replaced.
Json& morphtarget_blob(Json& document) { return document["Data"]["RootChunk"]["blob"]["Data"]; }

// Only the two "Bytes" strings change. Counts, scales and offsets in the blob's header stay as
// they were, so hand-made records have to fit them or differ on purpose.
void set_raw_diff_buffers(Json& blob, const std::vector<std::uint8_t>& diffs, const std::vector<std::uint8_t>& mapping) {
  blob["diffsBuffer"]["Bytes"] = base64_encode(diffs);
  blob["mappingBuffer"]["Bytes"] = base64_encode(mapping);
}

void append_diff_record(std::vector<std::uint8_t>& out, std::uint32_t packed, std::uint32_t word_1, std::uint32_t word_2) {
  for (std::uint32_t word : {packed, word_1, word_2}) {
    std::uint8_t bytes[4];
    // Copies the word in the host's byte order, which is little-endian on x86: 0x01020304 is
    // appended as 04 03 02 01. Records follow each other without padding, so two calls add 24
    // bytes.
    std::memcpy(bytes, &word, 4);
    out.insert(out.end(), bytes, bytes + 4);
  }
}

}  // namespace tvl::testkit
