// The main window's central pane: the 3D preview with its hints, or the notice that it
// needs OpenGL.
#pragma once

#include <optional>
#include <string>

namespace tvl::app {

struct App;

// The central panel's contents, each frame: without a renderer the no-OpenGL notice alone;
// otherwise the hint while no body is loaded and no task runs, the display settings copied
// into the view, the preview panel, and the shading it shows kept in the settings.
void show_central_pane(App& app);

// The centre hint: "Link the game folder and WolvenKit CLI in File > Settings" while either
// is missing, else "Select a body above to start"; none while a task runs.
std::optional<std::string> central_hint(const App& app);

}  // namespace tvl::app
