// What the 3D preview reads of the previewed garment: its mesh for the renderer and the key
// that tells one shown garment from another.
#pragma once

#include <optional>
#include <string>

#include "app/preview/model/renderer.h"
#include "app/wardrobe/model/wardrobe.h"

namespace tvl::app::wardrobe {

// The previewed garment's preview buffers: every submesh, at its refit positions once refit;
// none without a preview.
std::optional<preview::PreviewBuffers> preview_garment_mesh(const WardrobeState& wardrobe);

// The key of the previewed garment, "{name}\n{depot path}"; none without a preview.
std::optional<std::string> previewed_garment_key(const WardrobeState& wardrobe);

}  // namespace tvl::app::wardrobe
