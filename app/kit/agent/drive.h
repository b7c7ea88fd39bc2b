// The frame's side of the agents' queued UI actions: the waits and their text, the answer of a
// job, the advance at the end of every frame (at most 64 steps, one job at a time, first in
// first out) and the answers given at once while the main window is minimised. The input
// steps themselves are handed to their windows by app/base/drive_input.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/model/agent/drive.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::agent {

// Log target of the UI-driving calls.
inline constexpr std::string_view kDriveLogTarget = "tavrel::app::drive";

// Steps taken per frame at most, over all jobs: a long job never stalls the interface.
inline constexpr uint32_t kDriveStepBudget = 64;
// After an agent's pointer release, the next click waits this long so that two calls are never
// read as one double click (the toolkit's double-click time is 300 ms).
inline constexpr std::chrono::milliseconds kClickGap{350};
// The next frame a waiting job asks for, in seconds: soon enough to notice the condition, slow
// enough not to spin; the click gap is short, so it is looked at more often.
inline constexpr double kWaitRepaintSeconds = 0.050;
inline constexpr double kClickGapRepaintSeconds = 0.020;

// The answer of every job still queued when the main window is minimised with an input or a
// deferred action left.
inline constexpr std::string_view kMinimizedDriveRefusal =
    "the main window was minimized before this could run; app_window restore first";

// When this process started (its first read of the monotonic clock); wait texts write
// instants as milliseconds since then.
DriveInstant program_start();

// The wait as notes and errors write it: Idle; ClickGap; Frames(2); Status("saved");
// Time(1500) (milliseconds since program_start); Widget { viewport: settings, label: "OK",
// role: Some("button"), gone: false }; Visible { viewport: main, id: 42 }. Windows by their
// short names, widget ids in decimal, texts quoted with backslash escapes.
std::string drive_wait_text(const DriveWait& wait);

// Whether the wait's condition holds now (`now` is the frame's instant). Reads only.
bool drive_wait_holds(const App& app, const DriveWait& wait, DriveInstant now);

// Answers the job once: on success the pretty JSON {"done": true, "frames": n, "notes": [...]};
// on an error its text, or "{} (so far: {})" with the notes joined by "; ". Nothing when the
// job was answered already; a reply nobody waits for any more is dropped.
void finish_drive_job(DriveJob& job, const std::expected<void, std::string>& outcome);

// The end of a frame: counts the frame for the first job, then takes up to kDriveStepBudget
// steps of the queue (see app/kit/agent/drive.cpp), asking for the frames the jobs need.
void advance_drive_jobs(App& app);

// While the main window is minimised (no frame runs): answers every queued job, front to back,
// and empties the queue. A job with an input step or a deferred action left gets
// kMinimizedDriveRefusal; a job of waits and notes only succeeds with the notes it has.
void flush_drive_jobs_minimized(App& app);

}  // namespace tvl::app::agent
