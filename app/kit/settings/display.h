// The display settings applied to the running interface: the UI scale as the host's zoom and
// the three accessibility switches as the process-wide display switches.
#pragma once

namespace tvl::app {
struct App;
}

namespace tvl::app::settings {

// The zoom factor for a stored `ui_scale`: 1.0 when not finite, else within 0.75 .. 2.0.
float display_scale(float ui_scale);

// Sets the host's zoom to display_scale(ui_scale) (the host repaints only when it changes),
// copies reduce_motion, colorblind and high_contrast into the display switches and re-applies
// the theme's style so high contrast shows on the next frame. Without a window only the
// switches change. The stored settings are left as they are. User-interface thread only.
void apply_display_settings(App& app);

}  // namespace tvl::app::settings
