// The per-frame update of the main window and the other hooks the host calls: the loop's
// logic while minimised and the exit.
#pragma once

#include <string_view>

#include "app/shell/show_windows.h"
#include "gui/panels.h"

namespace tvl::app {

struct App;

// Slow frames are logged at debug level past this duration, in milliseconds.
inline constexpr float kSlowFrameMs = 50.0f;

// Ids of the main window's panels, in layout order (the central area has none).
inline constexpr std::string_view kMenuPanel = "menu";
inline constexpr std::string_view kTitlePanel = "title";
inline constexpr std::string_view kStatusPanel = "status";
inline constexpr std::string_view kSlidersPanel = "sliders";

// The main window's frame, once for every frame it draws: counts the frame, applies the job
// messages, lets the preview follow the loaded body, times tasks, runs the agents' calls and
// the project shortcuts, lets the preview follow again, shows the build's garment showcase or
// else the previewed garment, steps the walk and its springs, starts the garment listing the
// loaded body needs, watches the Phantom Liberty flag, lays out the panels, draws the open
// windows and prompts with `draw_windows` (show_windows; a test host passes its own), draws
// the main window's outline (`record_main_window_widgets`), runs
// the feedback tick, records the frame time and, last, advances the agents' queued UI actions.
void update_frame(App& app, void (*draw_windows)(App& app) = show_windows);

// The main window's own frame, after the secondary windows and prompts: its 1-pixel outline
// and the resize cursors over its edges, as the secondary windows draw theirs. The host
// collects the main window's widget rows (and those of the windows embedded in it) as the
// frame ends.
void record_main_window_widgets(App& app);

// Every turn of the host's loop: while the main window is minimised (and draws nothing) it
// answers the queued UI actions at once, still answers the agents' calls, and the preview
// follows what they installed.
void app_logic(App& app);

// Once, when the main window closes: ends the agents' waiting calls and, with the window's
// OpenGL context current (`gl_context`), frees the preview's GL objects.
void app_on_exit(App& app, bool gl_context);

// Sends `title` to the main window when it differs from the one last sent.
void send_window_title(App& app, std::string_view title);

// The Phantom Liberty watch: when the linked game's expansion flag differs from the one last
// applied (always on the first frame), logs it and rebuilds the body list.
void watch_phantom_liberty(App& app);

// The frames of the main window's panels under the current display switches.
gui::PanelFrame menu_panel_frame();
gui::PanelFrame title_panel_frame();  // the status panel looks the same
gui::PanelFrame sliders_panel_frame();
gui::PanelFrame central_panel_frame();

}  // namespace tvl::app
