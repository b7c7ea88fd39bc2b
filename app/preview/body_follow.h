// The preview following the loaded body: each new body install sets the preview up for the
// body (its blur mask, the camera framed on it, the renderer's per-body slots, the walk and
// springs started over, the reference head, nipple overlay and walk loaders), and each new
// install or shaping revision rebuilds the body's preview mesh. The preview pulls both from
// the shaping record's counters, so the body's own steps never call into the preview.
#pragma once

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::job {
struct NippleOverlayLoaded;
}  // namespace tvl::app::job

namespace tvl::app::preview {

// The preview's step of the frame: when a body was installed since the step last ran, sets
// the preview up for it; then, when the body install or the shaping revision moved since the
// last upload, rebuilds and queues the body's preview mesh (refresh_preview_mesh). Nothing
// else is rebuilt while both stay.
void follow_loaded_body(App& app);


// Applies an overlay load's message while the body it was loaded for is the loaded one: a stale
// overlay is dropped silently and an error leaves everything as it was; an overlay (or none)
// replaces the shown one, marks the garment for a refit and refreshes the preview.
void apply_nipple_overlay_loaded(App& app, job::NippleOverlayLoaded&& message);

}  // namespace tvl::app::preview
