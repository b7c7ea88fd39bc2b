// The cloth layout's garment input and its particles as glTF cloth bones.
#include "red4/cloth/cloth_bridge.h"

namespace tvl::red4 {

ClothGarment cloth_garment_input(const GlbMesh& mesh, const MorphedPositions& positions) {
  ClothGarment garment;
  garment.positions = positions;
  garment.top_lod = top_lod_mask(mesh);
  garment.joints = skin_joint_names(mesh);
  garment.influences = submesh_influences(mesh);
  return garment;
}

std::vector<ClothBone> cloth_bones(const ClothLayout& layout) {
  std::vector<ClothBone> bones;
  bones.reserve(layout.particles.size());
  for (const ClothParticle& particle : layout.particles) {
    const auto& r = particle.rotation;
    const auto& p = particle.position;
    bones.push_back(ClothBone{particle.name, glm::quat(r[3], r[0], r[1], r[2]), glm::vec3(p[0], p[1], p[2])});
  }
  return bones;
}

}  // namespace tvl::red4
