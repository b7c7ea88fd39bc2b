// The previewed garment: choosing and dropping it, its refit against the shaped body with the
// live fit, and the frame's garment preview step, which refits it once the pointer is released
// and hands its mesh (app/model/wardrobe/garment_preview.h) to the renderer.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/render/renderer.h"
#include "app/wardrobe/garment_refit.h"
#include "app/model/wardrobe/garment_preview.h"
#include "app/model/wardrobe/refit_cache.h"
#include "app/model/wardrobe/wardrobe.h"
#include "core/refit/refit_target.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::wardrobe {

// Reads the glTF of the garment at `index` (inside `garments`) with its skin and makes it the
// previewed garment, unrefit; on failure keeps the old preview and sets preview_error to
// "Could not load {}: {}" (the garment's name, the error).
void preview_garment_at(WardrobeState& wardrobe, std::size_t index);

// No text: stops previewing. Else previews the first garment whose name or depot path equals
// the text ignoring ASCII case; the error is the load failure, or "no garment `{}`; see
// list_garments" when none matches.
std::expected<void, std::string> set_garment_preview(WardrobeState& wardrobe, std::optional<std::string_view> text);

// Refits the previewed garment (when there is one) to `target` with the live fit, keeping the
// positions per submesh and what the push-out did.
void refit_preview_garment(WardrobeState& wardrobe, const refit::RefitTarget& target);

// The same, reading the garment against the target's base body only when `kept` holds no
// reading of this garment, neighbour count and base body (then keeping the new one there);
// the result is the same to the bit.
void refit_preview_garment(WardrobeState& wardrobe, const refit::RefitTarget& target, PreviewGarmentCache& kept);

// What a refit of the previewed garment made now would be made for: the shaped body's revision
// (none without a loaded body), the previewed garment's key and the garment preview's revision.
GarmentRefitStamp garment_refit_stamp(const App& app);

// True when the previewed garment's last refit was made for another stamp: the next preview
// step without a pointer held and without a showcase refits it.
bool garment_refit_due(const App& app);

// The frame's garment preview step: when a refit is due and no pointer button is held,
// refits the previewed garment against body_refit_target and hands its mesh to the renderer,
// with the scan-in when another garment (or none) was shown before and motion is not reduced.
// Nothing while a build's showcase runs: the due refit waits for its stop.
void update_garment_preview(App& app);

}  // namespace tvl::app::wardrobe
