// The Send Feedback window: heading, intro, the form in a scroll area with the "What's sent"
// preview, the privacy line, the note and the screen of the form's state (editing, waiting
// for the screenshot, sending, failed, sent) with its buttons. The buttons record one action
// per frame, carried out by the action handler once the window is drawn.
#pragma once

#include <cstdint>
#include <string>

#include "feedback/report.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::feedback_window {

// Which screen the window shows for a form.
enum class FeedbackScreen : uint8_t { Editing, WaitingForScreenshot, Sending, Failed, Sent };
FeedbackScreen feedback_screen(const feedback::FeedbackForm& form);

// False while a send runs or waits for its screenshot: the form is then drawn disabled.
bool form_editable(const feedback::FeedbackForm& form);
// SEND is enabled: title and description both hold more than white space.
bool can_send(const feedback::FeedbackForm& form);

// The least height of the scroll area, in points.
inline constexpr float kMinScrollHeight = 120.0f;
// The room kept below the scroll area, in points: 76 editing or waiting, 96 sending, 128
// failed (150 with `saved_to`), 22 more with a note.
float reserved_height(const feedback::FeedbackForm& form);
// The scroll area's maximum height for `available` points below the intro: what is left
// after `reserved`, at least kMinScrollHeight.
float scroll_area_max_height(float available, float reserved);

// The sending bar: done / total (0 for a total of 0) and its text, "Sending... {} of {}"
// until done reaches total, then "Sent; waiting for the server...".
float sending_fraction(uint64_t done, uint64_t total);
std::string sending_progress_text(uint64_t done, uint64_t total);
// True once done reached total: the bar then animates while the server answers.
bool sending_awaits_server(uint64_t done, uint64_t total);

// The sent screen's thanks line with the receipt's id: "Thanks — report #{} sent".
std::string thanks_text(const feedback::SentReport& receipt);
// The failed screen's line: "Not sent: {}".
std::string not_sent_text(const feedback::FeedbackSendError& error);
// The saved line of the failed screen: "Saved as {}: send it to the developer another way".
std::string saved_as_text(const std::string& path);

// Whether this frame's input of the window comes from an agent: an agent's UI call is queued
// or running.
bool feedback_input_by_agent(const App& app);

// Draws the window's content for one frame and then hands the frame's action to the action
// handler; true when the window is to close. Without a form it draws nothing and closes.
bool show_feedback_window(App& app, bool by_agent);


}  // namespace tvl::app::feedback_window
