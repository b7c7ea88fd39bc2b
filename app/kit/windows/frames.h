// The frames the program draws around its borderless native windows: a thin outline, the
// resize cursors over the edges of resizable windows, the title bar of the secondary
// windows (icon, title, close button, the free space between them moving the window), and a
// fixed window's size kept in step with the zoom. Each window calls them every frame; the
// only state is each window's zoom of its last frame, in the toolkit's memory.
//
// Moves and resizes reach the window manager through the host's hit test, which reads what
// the frames left in the window's last frame (its drag region, whether a widget was dragged
// or a pop-up open); the frames themselves only ask the host to close a window, to set its
// inner size and for the cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/base/host_ctx.h"
#include "gui/host.h"
#include "gui/panels.h"
#include "gui/viewport.h"

namespace tvl::app::windows {

// The window's outline, 1 pixel in the palette's `outline` just inside the window, on the
// foreground layer; nothing while `embedded` in the main window, maximised or full screen.
// Over the edges of a `resizable` window the pointer shows the zone's resize cursor, unless a
// widget is being dragged or a pop-up is open. Call after the window's content.
void draw_window_outline(HostCtx& ctx, bool resizable, bool embedded);

// Keeps a fixed-size window's size in step with the zoom: when the zoom differs from the one
// remembered for `id` in the last frame (or either is not a number), sets the window's inner
// size to `builder`'s first inner size in points, so it grows or shrinks with the zoom. Call
// from the main window's frame before showing the window.
void sync_window_zoom(HostCtx& ctx, gui::ViewportId id, const gui::WindowOptions& builder);

// The title bar, as the first panel `window_title` of the window's `layout`: the program icon
// (when its texture is loaded), the `title`, and the "Close" button at the right; the space
// between them moves the window. Escape closes a native window when no widget has the
// keyboard and no pop-up is open, and so does the close button. Returns true when the close
// button was clicked while `embedded` (the caller closes the window itself); an embedded
// window ignores Escape and drags.
bool draw_window_title_bar(HostCtx& ctx, gui::PanelLayout& layout, std::string_view title,
                           std::optional<uint64_t> icon_texture, bool embedded);

}  // namespace tvl::app::windows
