// The logic behind the Send Feedback window: the one action a frame of the window asks for and
// its handler (send checks and start, cancel, images, saving the report as a ZIP, a fresh
// report), opening and closing the window, and the main window's screenshot for the report.
// The workers (the upload, the screenshot's encoding) talk back only through job messages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace tvl::app {
struct App;
}

namespace tvl::app::feedback_window {

// The action a frame of the window asks for; buttons only record it, handle_feedback_action
// carries it out after the frame.
struct FeedbackAction {
  struct None {};
  struct Send {};        // SEND, TRY AGAIN
  struct CancelSend {};  // CANCEL while sending or waiting for the screenshot
  struct Close {};       // CANCEL while editing, CLOSE
  struct AddImages {};   // ADD IMAGES...
  struct RemoveImage {   // REMOVE of one attached image
    size_t index = 0;
  };
  struct SaveReport {};  // SAVE REPORT...
  struct NewReport {};   // SEND ANOTHER

  std::variant<None, Send, CancelSend, Close, AddImages, RemoveImage, SaveReport, NewReport> kind;
};

// Carries the action out; true only for Close (the window closes). `by_agent` matters only to
// the send checks.
bool handle_feedback_action(App& app, const FeedbackAction& action, bool by_agent);

// Opens the window: a fresh form when there is none or it was sent; then, unless a send runs
// or waits, the report context refreshed and a new screenshot asked for.
void open_feedback_window(App& app);
// Closes the window; a sent form is dropped, any other stays for the next opening.
void close_feedback_window(App& app);

// The send checks and the start of the send: the refusal text, or none when the send started
// or will start when the screenshot arrives.
std::optional<std::string> check_and_send_feedback(App& app, bool by_agent);
// Starts the upload of the form's report now, without checks.
void start_feedback_send(App& app);
// Asks the main window for a screenshot for the form.
void request_feedback_screenshot(App& app);

}  // namespace tvl::app::feedback_window
