// Applying what the feedback workers send back (the encoded screenshot, the upload's progress
// and outcome) to the App's form, the per-frame feedback tick (the give-up on a screenshot that
// never came, the repaints while something is under way), and the screenshot's texture the
// window draws.
#pragma once

#include <cstdint>
#include <optional>

#include "app/base/jobs.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::feedback_window {

// Repaint interval while a send, a waiting send or a capture is under way, in seconds.
inline constexpr double kFeedbackRepaintSeconds = 0.1;

// The screenshot's encoding: clears the pending capture; a screenshot replaces the form's (and
// its texture), an error goes to screenshot_error (logged "feedback screenshot failed: {}") and
// keeps an earlier one; then a send waiting for it starts. Dropped without a form.
void apply_feedback_screenshot_taken(App& app, job::FeedbackScreenshotTaken&& message);
// The upload's progress: applied only to the Sending form that started the send.
void apply_feedback_send_progress(App& app, job::FeedbackSendProgress&& message);
// The upload's outcome: the status line ("Thanks! Report #{} sent", "Feedback not sent: {}",
// nothing when cancelled) whenever a form exists; the form that started the send becomes Sent,
// Editing or Failed. An outcome for another form leaves the current one untouched.
void apply_feedback_send_finished(App& app, job::FeedbackSendFinished&& message);

// Once per frame, after the Send Feedback window: a capture unanswered for more than 3 s is
// given up ("the main window did not draw (minimized?)") and a send waiting for it starts
// without it; while sending, waiting or capturing, the next frame comes within 100 ms.
void feedback_tick(App& app);

// The "feedback_shot" texture of the form's screenshot preview (linear filtering), made anew
// when the screenshot changed and freed when the form has none; none without a window host.
std::optional<uint64_t> sync_feedback_shot(App& app);

}  // namespace tvl::app::feedback_window
