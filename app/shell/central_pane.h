// The main window's central pane: the body selector row over the 3D preview with its head-up
// figures, pick text and hints, or the notice that it needs OpenGL; a click on the body picks
// a vertex for the Inspector.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/bodies/slider_sets.h"
#include "app/render/panel.h"

namespace tvl::app {

struct App;

// The central panel's contents, each frame: the body selector row; the head-up figures;
// without a renderer the no-OpenGL notice alone; otherwise the positions shown with the
// Inspector's markers on them, the pick text, the hint while no body is loaded and no task
// runs, the build's banner (an ended one dropped once it has faded), the display settings
// copied into the view, the preview panel, the shading it shows kept in the settings, and a
// pick click handed to the Inspector.
void show_central_pane(App& app);

// The Inspector's picked vertex as "PICK SM{} #{}  ({:.3f}, {:.3f}, {:.3f})" with its unshaped
// position, three decimals on each axis; none without a loaded body, a pick, or with a pick outside the body's parts.
std::optional<std::string> pick_text(const App& app);

// The Inspector's markers at the positions shown (metres); empty without positions.
std::vector<preview::PreviewMarker> preview_markers(const App& app, const bodies::SharedPositions& shown);

// A pick click on the picture with a body loaded: the vertex under `ray` over the positions
// shown and the parts the body shows goes to the Inspector (Shift from the ray). When the
// Inspector changed: a hit switches the side tab to Inspector; the garment is marked for a
// refit, the preview mesh rebuilt and a repaint asked for. Whether the Inspector changed.
bool pick_on_body(App& app, const preview::PickRay& ray, const bodies::SharedPositions& shown);

// The head-up figures of the loaded body: its label and the vertex and triangle counts
// (index count / 3) summed over the parts it shows; empty and zero without a body.
preview::PreviewHud preview_figures(const App& app);

// The positions the preview shows this frame: the walk's posed positions while the loaded
// body walks, else its shaped positions; null without a loaded body.
bodies::SharedPositions positions_to_show(App& app);

// The centre hint, only while no body is loaded and no task runs: "Link the game folder and
// WolvenKit CLI in File > Settings" while either is missing, else "Select a body above to
// start".
std::optional<std::string> central_hint(const App& app);

}  // namespace tvl::app
