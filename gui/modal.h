// The modal area: a prompt drawn over the whole current window. A black backdrop at alpha 100
// dims the window and keeps the pointer from the widgets behind it; the prompt stands centred
// above it on a layer of its own, under a fixed toolkit identifier, its content exactly as
// wide as asked. Widgets drawn inside record themselves like any other.
#pragma once

#include "gui/palette.h"
#include "gui/panels.h"

#include <functional>
#include <string_view>

namespace tvl::gui {

// The backdrop's opacity over the window behind a prompt (black).
inline constexpr uint8_t kModalBackdropAlpha = 100;

// Draws the prompt `id` for this frame: the backdrop over the window, then `frame` (fill,
// border inside its edge, inner margin; square corners, no shadow) around `content`, whose
// width is `content_width` points at the least and the most, centred in the window.
//
// Returns true when the prompt was dismissed in this frame: Escape went down while it was
// the topmost prompt open since the last frame, or the backdrop was pressed with the primary
// button while no popup (menu, combo box list) was open. Dismissing closes nothing itself:
// the caller stops drawing the prompt.
bool modal_area(std::string_view id, float content_width, const PanelFrame& frame, const std::function<void()>& content);

}  // namespace tvl::gui
