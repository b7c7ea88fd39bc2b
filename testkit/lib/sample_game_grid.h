// What the game's mesh format keeps of a glTF's vertex data, as the WolvenKit CLI's import
// stores a mesh and the sample game writes its meshes:
//   positions           per axis a signed 16-bit value around the centre of the mesh's bounding
//                       box: -32,767..32,767 half extents, 65,535 values (a step of the extent / 65,534)
//   normals, tangents   10 bits a component, signed: -511..511 (the tangent's handedness kept)
//   texture coordinates half floats
//   skin weights        8 bits a slot, each vertex's weights over both sets 255 together
// Values are quantised as the glTF binary holds them (glTF axes), and quantising a quantised
// value changes nothing, so importing a mesh's own glTF gives the mesh back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "red4/glb/container.h"

namespace tvl::testkit {

// The grid values on each side of an axis's centre; the box's faces are -32,767 and 32,767.
inline constexpr std::int32_t kMeshGridHalfSteps = 32767;
// The largest stored value of a 10-bit signed direction component.
inline constexpr std::int32_t kDirectionSteps = 511;
// The sum of a vertex's stored skin weights.
inline constexpr std::int32_t kWeightSteps = 255;

// The box a mesh's grid spans.
struct MeshGridBox {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
};

// The bounding box of every position of every list; none when there is no position.
std::optional<MeshGridBox> mesh_grid_box(std::span<const std::vector<glm::vec3>> lists);

// `p` moved to the nearest grid value on each axis (the grid continues past the box); an axis of
// no extent keeps its value. The box's corners stay where they are and snapping a snapped
// position changes nothing.
glm::vec3 snap_to_mesh_grid(glm::vec3 p, const MeshGridBox& box);

// Every position of every list snapped to the grid over their common bounding box.
void snap_lists_to_mesh_grid(std::span<std::vector<glm::vec3>> lists);

// A normal's or tangent's direction as the game stores it: each component the nearest of
// -511..511 over 511 (not made unit length again).
glm::vec3 quantise_direction(glm::vec3 direction);

// Texture coordinates as half floats hold them.
glm::vec2 quantise_uv(glm::vec2 uv);

// One vertex's skin weights (every slot of both sets, unused ones 0) as parts of 255: each the
// nearest part of the weights' sum, the largest taking what rounding left over. Weights summing
// to 0 or less stay.
void quantise_weights(std::span<float> weights);

// Every float NORMAL, TANGENT, TEXCOORD_n and WEIGHTS_n of every primitive of `glb`, quantised in
// place in its BIN (texture coordinate bounds follow); positions are left to the grid. Returns
// whether any value changed; the error names an accessor that lies outside BIN.
std::expected<bool, std::string> quantise_glb_attributes(red4::GlbContainer& glb);

}  // namespace tvl::testkit
