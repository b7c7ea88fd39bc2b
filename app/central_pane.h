// The main window's central pane: the 3D preview with its head-up figures and hints, or the
// notice that it needs OpenGL.
#pragma once

#include <optional>
#include <string>

#include "app/bodies/slider_sets.h"
#include "app/preview/model/panel.h"

namespace tvl::app {

struct App;

// The central panel's contents, each frame: the head-up figures; without a renderer the
// no-OpenGL notice alone; otherwise the positions shown, the hint while no body is loaded and
// no task runs, the build's banner (an ended one dropped once it has faded), the display
// settings copied into the view, the preview panel, and the shading it shows kept in the
// settings.
void show_central_pane(App& app);

// The head-up figures of the loaded body: its label and the vertex and triangle counts
// (index count / 3) summed over the parts it shows; empty and zero without a body.
preview::PreviewHud preview_figures(const App& app);

// The positions the preview shows this frame: the loaded body's shaped positions; null
// without a loaded body.
bodies::SharedPositions positions_to_show(App& app);

// The centre hint, only while no body is loaded and no task runs: "Link the game folder and
// WolvenKit CLI in File > Settings" while either is missing, else "Select a body above to
// start".
std::optional<std::string> central_hint(const App& app);

}  // namespace tvl::app
