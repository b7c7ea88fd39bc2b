// The Build pane: its slide over the side panel, its frame (title row, options, action row)
// and the build bar below the side panel's tabs that opens it.
//
// The pane's texts and enabled states are pure functions over a few facts of the App, so that
// tables test them; the drawing functions read the App top to bottom in the order the user
// sees the pane.
#pragma once

#include <string>
#include <string_view>

#include "app/model/build/output_state.h"
#include "app/model/project/fingerprint.h"
#include "gui/geometry.h"
#include "red4/shared_types.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// [SECTION] Slide

// Seconds a full slide takes.
inline constexpr float kPaneSlideSeconds = 0.22F;
// The most one frame advances a slide, in seconds, so that a frame hitch does not skip it.
inline constexpr float kPaneSlideLongestStep = 0.1F;

// Cubic ease-out of x clamped to 0..1: 1 - (1 - x)^3.
float pane_slide_ease(float x);
// The visible fraction of the pane (0 hidden, 1 fully shown) where its slide has got to.
float pane_visible_fraction(const BuildPaneState& pane);
// Starts an opening slide from where the pane is; false (nothing changed) when already open.
bool begin_pane_open(BuildPaneState& pane);
// Starts a closing slide from where the pane is; false (nothing changed) when already closed.
bool begin_pane_close(BuildPaneState& pane);
// Advances the slide by one frame of `frame_seconds` (at once with reduced motion); true while
// the slide still moves, so another frame is wanted.
bool advance_pane_slide(BuildPaneState& pane, float frame_seconds, bool reduce_motion);
// The pane's rectangle at visible fraction `visible`: the right panel grown by 12 points at the
// top, right and bottom and by 11 at the left, moved down by (1 - visible) of its height.
gui::Rect build_pane_rect(const gui::Rect& right_panel, float visible);

// Opens the pane (when closed) and asks for a repaint. Agent tools call it too.
void open_build_pane(App& app);
// Closes the pane (when open) and asks for a repaint; a running build goes on.
void close_build_pane(App& app);

// [SECTION] Texts

// What the primary button's enabled state and hover text depend on.
struct PrimaryButtonFacts {
  bool export_tab = false;        // the destination tab is Export
  bool listing_running = false;   // a garment listing runs
  bool busy = false;              // a task holds the busy status
  bool game = false;              // a game folder is linked
  bool cli = false;               // a WolvenKit CLI is linked
  bool body_loaded = false;
  bool slider_set = false;        // a slider set is selected
  bool garments_listed = false;   // the loaded body's garments are listed
  bool nothing_ticked = false;    // the build includes no group

  bool operator==(const PrimaryButtonFacts&) const = default;
};

// The primary button as drawn: its label, whether it acts, and its hover text (the first
// reason that holds when disabled).
struct PrimaryButtonLook {
  std::string_view label{};  // "Export..." or "Deploy Mod"
  bool enabled = false;
  std::string hover{};  // the reason that holds now while disabled

  bool operator==(const PrimaryButtonLook&) const = default;
};

// The facts of the App now.
PrimaryButtonFacts primary_button_facts(const App& app);
// The button those facts give.
PrimaryButtonLook primary_button_look(const PrimaryButtonFacts& facts);
// The CLOSE button's hover text: it tells that a running build goes on.
std::string_view close_button_hover(bool busy);
// The build bar's summary "{mod name trimmed} · {where}": "export" on the Export tab, else the
// layout's choice label.
std::string build_bar_summary(std::string_view mod_name, OutputTab tab, red4::ModLayout layout);

// [SECTION] Drawing

// One frame of the pane over the right panel: advances the slide by `frame_seconds`, draws the
// pane in its own layer while any of it is visible, and closes it when one of its close buttons
// was pressed. The main window layout and test hosts call this once per frame.
void show_build_pane_layer(App& app, const gui::Rect& right_panel, float frame_seconds);
// The build bar's content: the divider strip, the Build button and the summary line.
void show_build_bar(App& app);

}  // namespace tvl::app::build
