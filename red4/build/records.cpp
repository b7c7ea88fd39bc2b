/*
 * Gives the V groups their log and user texts and fills the records that build stages exchange,
 * checking that a shaped body's parallel lists line up.
 */
#include "red4/build/records.h"

#include <utility>

namespace tvl::red4 {

std::string_view debug_text(VGroup group) { return group == VGroup::Female ? "Female" : "Male"; }

std::string_view label_of(VGroup group) { return group == VGroup::Female ? "female V" : "male V"; }

bool ShapedBody::well_formed() const {
  // Compared first because the loop below indexes positions by submesh number.
  if (lod_mask.size() != submeshes.size() || positions.size() != submeshes.size()) return false;
  // Keeps own_submeshes from wrapping: 2 submeshes with 3 arms would underflow the unsigned
  // subtraction.
  if (arm_submeshes > submeshes.size()) return false;
  for (std::size_t i = 0; i < submeshes.size(); ++i) {
    if (positions[i].size() != submeshes[i].positions.size()) return false;
  }
  return true;
}

ShapedBody make_shaped_body(std::vector<Submesh> submeshes, std::vector<bool> lod_mask, MorphedPositions positions,
                            std::size_t arm_submeshes) {
  ShapedBody body{std::move(submeshes), std::move(lod_mask), std::move(positions), arm_submeshes};
  // With NDEBUG defined this check vanishes, so callers must pass matching lists.
  assert(body.well_formed());
  return body;
}

BuildMesh garment_mod_mesh(std::string_view depot_path, const std::filesystem::path& mesh_file,
                           const std::filesystem::path& glb_file) {
  BuildMesh mesh;
  mesh.source = mesh_file;
  mesh.depot_path = std::string(depot_path);
  mesh.glb = GlbSource::file(glb_file);
  return mesh;
}

}  // namespace tvl::red4
