// Hands the agents' synthetic input to the windows: the first queued job's input step for a
// window is taken just before that window's frame and queued on the host, which feeds it to
// the window as its frame begins, after the window's real input.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gui/input.h"
#include "gui/viewport.h"

namespace tvl::app {

struct App;

// An input step taken out of its job: the events in order and the widget focused first (0:
// none).
struct WindowInputStep {
  std::vector<gui::InputEvent> events;
  uint64_t focus = 0;
};

// Looks only at the first step of the first job: when it is input for `viewport`, removes it
// and returns it, notes the instant when it holds a pointer release (`last_pointer_release`)
// and asks for another frame. Otherwise none, and nothing changes.
std::optional<WindowInputStep> take_window_input_step(App& app, gui::ViewportId viewport);

// The events window `viewport` receives for a step: an accessibility Focus request for the
// focus widget first (when not 0), then the step's events.
std::vector<gui::InputEvent> window_input_events(WindowInputStep step);

// Takes the step for `viewport` and queues its events on the host for that window's next
// frame. True when a step was handed over.
bool deliver_window_input(App& app, gui::ViewportId viewport);

// Before the main window's frame: its own step; while the secondary windows are drawn inside
// it, also a step for one of them (the host feeds it to the main window, whose frame draws
// them), so that such a step is read in the frame about to run rather than the next.
bool deliver_main_window_input(App& app);

// Before secondary window `viewport` is shown as a window of its own: its step. Nothing while
// the windows are embedded (deliver_main_window_input has handed their steps over).
bool deliver_secondary_window_input(App& app, gui::ViewportId viewport);

}  // namespace tvl::app
