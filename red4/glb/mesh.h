// glTF mesh reading: a GLB file as the WolvenKit CLI exports it, turned into triangle
// primitives, and what the rest of the program takes from them in game axes (z up).
// Game (x, y, z) = glTF (x, -z, y); node transforms are never applied to positions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/base/json.h"
#include "core/morph/submesh.h"
#include "red4/error.h"
#include "red4/glb/accessors.h"

namespace tvl::red4 {

// One part of a mesh as the morph engine takes it; from a GLB file its positions are in game
// axes and its indices lie below the vertex count.
using morph::Submesh;

// New positions per submesh (game axes), in submesh order and with their vertex counts: the
// same type as the morph engine's MorphedPositions.
using MorphedPositions = std::vector<std::vector<glm::vec3>>;

// One triangle primitive of a GLB file.
struct GlbPrimitive {
  // The mesh's name, or "{mesh}#{index}" when the mesh has several primitives; a mesh without
  // a text name is "mesh_{index in meshes}".
  std::string name;
  std::vector<std::uint32_t> indices;            // three per triangle, below the vertex count
  std::optional<std::vector<glm::vec2>> uv0;     // TEXCOORD_0
  std::optional<std::vector<glm::vec2>> uv1;     // TEXCOORD_1
  std::optional<InfluenceLists> influences;      // set 0's slots then set 1's, weight > 0 only
  AccessorSlot position;                         // POSITION; its count is the vertex count
  std::optional<AccessorSlot> normal;            // NORMAL, with the vertex count
  std::array<std::optional<UvSource>, 2> uv_sources;               // present exactly with uv0 / uv1
  std::array<std::optional<InfluenceSource>, 2> influence_sources;  // set 1 only with set 0

  std::uint32_t vertex_count() const { return position.view.count; }
};

// A parsed GLB file: the document and BIN kept whole for writing back, and its primitives in
// the order of `meshes` and of each mesh's `primitives`.
struct GlbMesh {
  Json json;
  std::vector<std::uint8_t> bin;
  std::vector<GlbPrimitive> primitives;
};

// One joint of the file's first skin: its node's name and translation (game axes).
struct SkinJoint {
  std::string name;
  glm::vec3 translation{0.0f};

  bool operator==(const SkinJoint&) const = default;
};

// Reads a GLB file's triangle primitives; the first problem is a Format error. A POSITION
// holding a NaN or infinite value is refused ("{mesh}: POSITION of vertex {} is not finite").
Red4Result<GlbMesh> read_glb_mesh(std::span<const std::uint8_t> bytes);

// Reads the GLB file at `path` (read_glb_file's limits and errors) and its triangle
// primitives, as read_glb_mesh on the file's bytes gives them; the BIN chunk is read straight
// into GlbMesh::bin, never copied.
Red4Result<GlbMesh> read_glb_mesh_file(const std::filesystem::path& path);

// One Submesh per primitive, positions turned into game axes.
std::vector<Submesh> glb_submeshes(const GlbMesh& mesh);

// A primitive's position list in game axes.
std::vector<glm::vec3> primitive_positions(const GlbMesh& mesh, const GlbPrimitive& primitive);

// The level of detail named by a primitive name: the unsigned number after its last "LOD_".
std::optional<std::uint32_t> submesh_lod(std::string_view name);

// Per primitive, whether it belongs to the first level of detail (level 1; every primitive
// when no name carries a level).
std::vector<bool> top_lod_mask(const GlbMesh& mesh);

// Per primitive, a copy of its TEXCOORD_0 values.
std::vector<std::optional<std::vector<glm::vec2>>> submesh_uvs(const GlbMesh& mesh);
std::vector<std::optional<std::vector<glm::vec2>>> submesh_uv_lists(std::span<const GlbPrimitive> primitives);

// Per primitive, a copy of its skin influences.
std::vector<std::optional<InfluenceLists>> submesh_influences(const GlbMesh& mesh);
std::vector<std::optional<InfluenceLists>> submesh_influence_lists(std::span<const GlbPrimitive> primitives);

// The joints of the document's first skin, in the order of its `joints`.
std::vector<SkinJoint> skin_joint_names(const GlbMesh& mesh);

// The SkinJoint rule over a `joints` array and a `nodes` array (either may be missing or not an
// array): a node's text name, else "joint_{position in joints}"; its translation when the node
// has exactly three numbers there, else zero.
std::vector<SkinJoint> collect_joint_names(const Json* joints, const Json* nodes);

// A glTF-axis vector in game axes, and back.
inline glm::vec3 game_from_gltf(glm::vec3 v) { return {v.x, -v.z, v.y}; }
inline glm::vec3 gltf_from_game(glm::vec3 v) { return {v.x, v.z, -v.y}; }

}  // namespace tvl::red4
