// The record by which a reshaped game mesh that follows the body (arms, companions, first-person
// meshes) reaches the mod build: the build's own mesh record, template and new bytes set.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "red4/pipeline/build.h"
#include "red4/pipeline/mesh.h"

namespace tvl::red4 {

using MeshOutput = BuildMesh;

// A MeshOutput of a cached game mesh and its new glTF binary: the local .mesh as the import's
// template, the depot path, the bytes, and must_change on (an import that leaves the mesh as
// it was fails the build).
inline MeshOutput mesh_output(const ExportedMesh& mesh, std::string_view depot_path, std::vector<std::uint8_t> glb) {
  MeshOutput output;
  output.source = mesh.mesh;
  output.depot_path = std::string(depot_path);
  output.glb = GlbSource::from_bytes(std::move(glb));
  output.must_change = true;
  return output;
}

}  // namespace tvl::red4
