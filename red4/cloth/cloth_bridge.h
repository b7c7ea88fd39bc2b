// Between a refit garment's glTF and the cloth layout: the layout's garment input read from the
// mesh and its refit positions, and the layout's particles as the cloth bones the skin rewrite
// appends after the garment's own joints.
#pragma once

#include <vector>

#include "red4/cloth/cloth_layout.h"
#include "red4/glb/mesh.h"
#include "red4/glb/skin.h"

namespace tvl::red4 {

// The garment as the layout reads it: per primitive its refit positions (game axes), the top
// level-of-detail flags, the first skin's joints (name, and position relative to the armature
// node composed through the joint's parent nodes, game axes, as the rig's model translations
// are) and the influences.
ClothGarment cloth_garment_input(const GlbMesh& mesh, const MorphedPositions& positions);

// One cloth bone per particle, in particle order: its name, its rotation (stored x, y, z, w,
// handed to glm as w, x, y, z) and its model-space position as the translation.
std::vector<ClothBone> cloth_bones(const ClothLayout& layout);

}  // namespace tvl::red4
