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

// What a refit of the previewed garment was made for; the garment is refitted again when any
// part differs.
struct GarmentRefitStamp {
  std::optional<uint64_t> shaping_revision;  // the shaped body's revision; none without a body
  std::optional<std::string> garment_key;    // the previewed garment's key; none without one
  uint64_t revision = 0;                     // the garment preview's own revision
  bool operator==(const GarmentRefitStamp&) const = default;
};

// The garment preview's record on the App (`app.garment_preview`): what the previewed garment
// was last refitted and shown for, and the refit's caches.
struct GarmentPreviewState {
  // Raised by the changes the refit reads besides the shape and the garment's key: the live
  // group and its fit, the garment list, the body's look in the preview, a showcase's end.
  uint64_t revision = 0;
  GarmentRefitStamp refitted_for;  // the last refit's; a new App's state counts as refitted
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

// Has the previewed garment refitted again on a later frame although neither the shape nor
// the garment changed: something else the refit reads did.
void mark_refit_stale(GarmentPreviewState& state);

}  // namespace tvl::app::wardrobe
