// The task timing that turns the end of a busy task into its outcome, the status line's texts
// and the status row at the bottom of the main window.
#pragma once

#include <functional>
#include <optional>

#include "app/base/status.h"
#include "gui/controls.h"

namespace tvl::app {

struct App;

// Once per frame right after the job pump: starts the TaskRun when `busy` appeared, and when
// `busy` ended turns the run into `last_outcome` (unless the status is still the one the run
// started with).
void track_task_status(App& app);
// The same at a given instant (tests).
void track_task_status_at(App& app, TaskClock::time_point now);

// Shows an operation's outcome on the status line; nothing changes when it has none.
void show_outcome(App& app, Outcome outcome);

// Of two steps' outcomes, the one the status line ends with: `later` when it says something,
// else `earlier`.
Outcome last_told(Outcome earlier, Outcome later);

// What the status line shows: the main text and, for the message that ended the last task,
// its timing text.
struct StatusLine {
  gui::StyledText main;
  std::optional<gui::StyledText> timing;
};

// "(Completed in 3s)" / "(Failed after 3s)" in the secondary colour when `message` is the
// message the last task ended with; none otherwise.
std::optional<gui::StyledText> task_timing_text(const App& app, const StatusMessage& message);

// "> busy text" in cyan while busy; else "! error" in the error colour or "> info" in the
// text colour, with "(Completed in 3s)" / "(Failed after 3s)" in the secondary colour while
// the status is the message the last task ended with.
StatusLine status_line_text(const App& app);

// A widget a feature above shows in the row left of the version label (the update badge).
struct StatusRowBadge {
  std::function<float(const App&)> width;  // its width in points with its trailing space; 0: nothing shown
  std::function<void(App&)> draw;          // draws it at the cursor
};

// The status panel's content: the status row laid out from the right edge.
void show_status_panel(App& app, const StatusRowBadge& badge = {});
// The row: the version label at the right edge, the badge (when it shows) left of it, then
// the status text filling the rest of the row from the left.
void show_status_row(App& app, const StatusRowBadge& badge = {});
// The left part of the row: the activity indicator while busy, the main text cut to the
// room the timing text leaves (at least 40 points), then the timing text.
void show_status_text(App& app);

}  // namespace tvl::app
