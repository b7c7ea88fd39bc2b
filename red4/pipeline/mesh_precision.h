// The game mesh's precision: the game's meshes keep their positions on a signed 16-bit grid per
// axis around the centre of their bounding box, so a mesh moved by less than one step is the
// game's own mesh again once imported. A build judges each mesh by its content against the mesh it replaces with
// these rules, before the import: what nothing changed (or changed only below the grid) is
// not imported, packed or required to change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "red4/glb/mesh.h"
#include "red4/pipeline/build_mesh.h"

namespace tvl::red4 {

// The grid values on each side of an axis's centre (-32,767..32,767, 65,535 values): a step is
// half the axis's extent / 32,767.
inline constexpr double kMeshGridHalfSteps = 32767.0;

// The notes of a mesh left out as unchanged, formats of its depot path.
inline constexpr std::string_view kBelowPrecisionNote = "{}: its change is below the game mesh's precision; left out";
inline constexpr std::string_view kUnchangedNote = "{}: nothing changed it; left out";

// How a changed mesh compares with the game's.
enum class MeshContentChange {
  Changed,         // another layout, or some position moved by a grid step or more
  BelowPrecision,  // positions moved, every axis by less than its grid step
  Unchanged,       // every position exactly the game's
};

// The grid step per game axis of a mesh: half its bounding box's extent on the axis / 32,767 (0 for
// an axis of no extent or a mesh without positions).
glm::dvec3 mesh_grid_steps(const GlbMesh& mesh);

// How `changed` differs from `game`: Changed unless both have the same primitives with the same
// vertex counts, indices, texture coordinates and skin (influences and joint names) and on every axis the largest position change
// lies below the game mesh's grid step on that axis (an axis of no extent only when nothing
// moved along it); a NaN position is always Changed.
MeshContentChange compare_mesh_content(const GlbMesh& game, const GlbMesh& changed);

// Whether `changed` differs from `game` only below the game mesh's precision (or not at all).
bool change_below_precision(const GlbMesh& game, const GlbMesh& changed);

// The glTF the export wrote of a build mesh's `source`, beside it with the extension "glb",
// when `source` is the file the mesh replaces: it lies at the mesh's depot path (the last parts
// of its path spell the depot path, letter case ignored) and the glTF is a regular file. A
// profile that writes the shaped body to another depot path has none: the mesh it replaces is
// not the one it was shaped from.
std::optional<std::filesystem::path> replaced_mesh_glb(const BuildMesh& mesh);

// The note of a mesh left out as unchanged: kBelowPrecisionNote or kUnchangedNote; nothing for
// Changed.
std::optional<std::string> unchanged_mesh_note(MeshContentChange change, std::string_view depot_path);

// How the mesh's glTF compares with the glTF of the mesh it replaces; Changed whenever either
// cannot be read, so the build goes on and reports what is wrong with it.
MeshContentChange judge_mesh_content(const BuildMesh& mesh);

}  // namespace tvl::red4
