// The grey reference head as the preview keeps it: the game's plain player base head fitted
// onto the loaded body's neck opening, bound into the body's rig once the body has one. Axes
// are the game's: metres, z up.
#pragma once

#include <optional>
#include <vector>

#include "app/render/renderer.h"
#include "app/render/rig.h"
#include "core/morph/submesh.h"
#include "red4/glb/accessors.h"
#include "red4/glb/mesh.h"

namespace tvl::app::preview {

// A head fitted onto the loaded body.
struct ReferenceHead {
  std::vector<morph::Submesh> submeshes;  // the first level of detail, positions fitted
  std::vector<red4::SkinJoint> skin_joints;  // skin order; rest positions fitted without the flare
  std::vector<std::optional<red4::InfluenceLists>> influences;  // per submesh; none: unskinned
  std::optional<std::vector<PrimitiveSkin>> skins;  // per submesh, once bound into the body's rig
  PreviewBounds bounds;  // of every fitted position
};

}  // namespace tvl::app::preview
