// The Check for Updates window: its body and button row for each state of the update check
// and the download (laid out as data first, then drawn), the requests its buttons raise and
// their carrying out, the agents' answers, and the window's place in the secondary windows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/updates_state.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::updates {

// The requests the button row raised in one frame.
struct UpdatesWindowActions {
  bool check = false;     // a manual check
  bool download = false;  // start the download
  bool cancel = false;    // cancel the running download
  bool skip = false;      // skip this version
  bool install = false;   // install the downloaded setup
  bool close = false;     // close the window

  bool operator==(const UpdatesWindowActions&) const = default;
};

// Which request a button raises.
enum class UpdatesRequest : uint8_t { Check, Download, Cancel, Skip, Install, Close };

// The colour role of a text of the window.
enum class UpdatesTextRole : uint8_t { Plain, Busy, Ok, Error, Hint, Warning };

// One piece of the window's body, top to bottom.
struct UpdatesBodyItem {
  enum class Kind : uint8_t {
    Checking,     // the activity indicator and the text in one row
    CheckButton,  // the standard button "CHECK FOR UPDATES" (raises check)
    Text,         // a label in its role's colour
    WrappedText,  // a plain label that wraps
    Space,        // `space` points
    NotesHeading, // the field label "What's new"
    Notes,        // the box holding `text` (the trimmed notes) in a scroll area
    Progress,     // a progress bar filled to `fraction` with `text` inside
  };
  Kind kind = Kind::Text;
  UpdatesTextRole role = UpdatesTextRole::Plain;
  std::string text{};
  float space = 0.0f;     // points, for Space
  float fraction = 0.0f;  // for Progress

  bool operator==(const UpdatesBodyItem&) const = default;
};

// One button of the row.
struct UpdatesButton {
  std::string_view label;
  std::string_view hover;  // empty: no hover text
  bool primary = false;    // drawn with primary_button
  UpdatesRequest request = UpdatesRequest::Close;

  bool operator==(const UpdatesButton&) const = default;
};

// Megabytes of 1,000,000 bytes with one decimal ("12.3").
std::string decimal_megabytes(uint64_t bytes);

// The published text up to its first "T" (the whole text without one).
std::string_view published_date(std::string_view published);

// The body for the state, with `download` the frame's copy of the download.
std::vector<UpdatesBodyItem> updates_window_body(const update::UpdatesState& state,
                                                 const std::optional<update::UpdateDownload>& download);

// The button row for the state, left to right.
std::vector<UpdatesButton> updates_button_row(const update::UpdatesState& state,
                                              const std::optional<update::UpdateDownload>& download);

// Carries out the requests in the order check, download, cancel, skip, install, close; true
// when the window is to close because of `close`.
bool carry_out_updates_actions(App& app, const UpdatesWindowActions& actions);

// Draws one frame of the window's content and carries out what was pressed; true when a
// button asked to close the window.
bool show_updates_window(App& app);

// An agent's answer to the window (already trimmed, lower-cased, blanks, hyphens and
// apostrophes turned into "_"); the error is the refusal.
std::expected<void, std::string> answer_updates_dialog(App& app, std::string_view answer);

}  // namespace tvl::app::updates
