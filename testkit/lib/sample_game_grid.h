// The position grid of the game's meshes: per axis 65,536 values over the bounding box of the
// mesh's positions (a step of the extent / 65,535). The sample game writes its meshes on it and
// the WolvenKit stand-in's import snaps what it imports to it, as the game's mesh format does.
// Positions are snapped as the glTF binary holds them (glTF axes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

namespace tvl::testkit {

// The number of steps between the smallest and the largest value of an axis.
inline constexpr std::uint32_t kMeshGridSteps = 65535;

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

}  // namespace tvl::testkit
