// Which secondary windows and dialogs are open: one optional state per window, filled while the
// window is open and reset to close it. A window without a state of its own holds `Shown`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/model/bodies/edit_body.h"
#include "app/model/bodies/import_scan.h"
#include "app/model/bodies/manage_bodies.h"
#include "app/model/settings/settings_window.h"
#include "feedback/report.h"

namespace tvl::app::windows {

// The state of a window that keeps none of its own.
struct Shown {
  bool operator==(const Shown&) const = default;
};

// The open windows, in the order the frame shows them (About is the modal dialog over the
// main window). About and Check for Updates take turns: opening one closes the other.
struct OpenWindows {
  std::optional<settings::SettingsWindow> settings;
  std::optional<Shown> export_body;
  std::optional<bodies::ImportDialogState> import_body;  // Import Body with its scan
  std::optional<bodies::EditBodyForm> edit_body;          // Edit Body with its form
  std::optional<bodies::ManageBodiesState> manage_bodies;
  std::optional<Shown> manage_wardrobe;
  std::optional<Shown> updates;  // Check for Updates
  std::optional<Shown> feedback;  // Send Feedback (its form is the App's `feedback`)
  std::optional<Shown> about;
};

// Opens a window with a new state unless it is open already (an open window keeps its state).
template <typename State>
void open(std::optional<State>& window) {
  if (!window) window.emplace();
}

// Opens the About dialog, closing Check for Updates.
inline void open_about(OpenWindows& open_windows) {
  open_windows.updates.reset();
  open(open_windows.about);
}
// Opens Check for Updates, closing the About dialog.
inline void open_updates(OpenWindows& open_windows) {
  open_windows.about.reset();
  open(open_windows.updates);
}
// Closes whichever of About and Check for Updates is open.
inline void close_help(OpenWindows& open_windows) {
  open_windows.about.reset();
  open_windows.updates.reset();
}

// The texture the Send Feedback window draws the form's screenshot with, and the preview image
// it was made from: remade when the form's screenshot changes.
struct FeedbackShotTexture {
  uint64_t texture = 0;                                // the host's texture id
  std::shared_ptr<const feedback::RgbaImage> preview;  // the form screenshot's preview it shows
};

// Send Feedback's record (the App's `feedback`): the form outlives its window (a sent report
// stays shown).
struct FeedbackState {
  std::optional<feedback::FeedbackForm> form;  // none at start
  std::optional<FeedbackShotTexture> shot;     // none without a screenshot or a window host
};

}  // namespace tvl::app::windows
