// What the 3D preview reads of the previewed garment: its mesh for the renderer and the key
// that tells one shown garment from another; and the garment preview's record on the App.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/render/renderer.h"
#include "app/model/wardrobe/refit_cache.h"
#include "app/model/wardrobe/wardrobe.h"

namespace tvl::app::wardrobe {

// The garment preview's record on the App (`app.garment_preview`): what the previewed garment
// was last refitted and shown for, and the refit's caches.
struct GarmentPreviewState {
  bool refit_pending = false;  // refit the previewed garment on a later frame
  // The shaping revision the garment refit was last asked for; none before the first ask.
  std::optional<uint64_t> refit_revision;
  // The key ("{name}\n{depot path}") of the garment mesh the preview step last handed to the
  // renderer; none when it handed none (or an empty slot).
  std::optional<std::string> shown_garment_key;
  BodyTargetCache body_target_cache;          // the shaped body's refit target, kept
  PreviewGarmentCache preview_garment_cache;  // the previewed garment read against the body
};

// The previewed garment's preview buffers: every submesh, at its refit positions once refit;
// none without a preview.
std::optional<preview::PreviewBuffers> preview_garment_mesh(const WardrobeState& wardrobe);

// The key of the previewed garment, "{name}\n{depot path}"; none without a preview.
std::optional<std::string> previewed_garment_key(const WardrobeState& wardrobe);

}  // namespace tvl::app::wardrobe
