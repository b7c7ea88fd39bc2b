// The side panel on the right of the main window: the four side tabs (Body, Wardrobe, Physics,
// Inspector) under their tab bar, the build bar at the panel's foot, and the Build pane that
// slides up over the whole panel and closes on Escape.
//
// The panel is drawn top to bottom in the order the user sees it; the rules that decide what
// it shows (Escape, the covering pane, the Sync box) are small functions over a few facts, so
// tables test them.
#pragma once

#include <functional>

#include "app/model/build/output_state.h"

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::main_window {

// [SECTION] Rules

// What the Escape rule reads in one frame.
struct EscapeFacts {
  bool pane_open = false;         // the Build pane's target state is open
  bool escape_pressed = false;    // Escape went down in this frame
  bool taken_last_frame = false;  // a pop-up, menu or text field had the keyboard in the last frame
  bool popup_open = false;        // a pop-up or menu is open now
  bool text_field = false;        // a text field has the keyboard now
  bool widget_focus = false;      // a widget holds the keyboard now
  bool busy = false;              // a task holds the busy status

  bool operator==(const EscapeFacts&) const = default;
};

// True when Escape closes the Build pane: it is open, Escape was pressed, nothing had the
// keyboard in the last frame and nothing has it now, and no task is busy. Otherwise Escape is
// left to the rest of the window.
bool escape_closes_pane(const EscapeFacts& facts);

// True when the Build pane covers the whole panel: it is open and its slide is done. The tabs,
// their tab bar and the build bar are then not drawn.
bool pane_covers_panel(const build::BuildPaneState& pane);

// True when the Body tab shows "Sync breast-size variants": a game body (no import folder) is
// loaded and it is female V's plain, small-breast or big-breast body. Never for an imported
// body, even one that replaces hers.
bool shows_sync_variants(const App& app);

// [SECTION] Drawing

// The contents of the `sliders` panel for one frame, in this order: Escape closes the Build
// pane (see escape_closes_pane); the pane's slide advances; while the pane covers the panel
// the Wardrobe tab's shown rows are emptied and the panel stays empty, else the build bar at
// the foot, the tab bar `right_tabs` over the App's side tab and the chosen tab's contents; the
// pane over the panel while any of it is visible; last, whether a pop-up, menu or text field
// has the keyboard, for the next frame's Escape.
void show_side_panel(App& app);

// A tab's contents inside the frame every tab shares: 14 points of margin on the right (clear
// of the scroll bar), none elsewhere, no fill and no outline.
void tab_content_frame(const std::function<void()>& content);

// The Body tab: "Loading the body..." (the rest disabled) while a body loads, the slider-set
// row, "No configurations target this body.", the slider-set load errors, "Sync breast-size
// variants" where it applies, then "Sliders" and the scroll area `sliders_tab` with the
// selected set's sliders. A moved slider ticks the body when it may tick itself, and the
// preview follows.
void show_body_tab(App& app);

// The Wardrobe tab: "Loading garments..." (the rest disabled) while garments are listed or
// imported, the wardrobe's fit note set anew, and the scroll area `wardrobe_tab` with the
// tab's contents, whose request is carried out.
void show_wardrobe_side_tab(App& app);

// The Physics tab in the scroll area `physics_tab`.
void show_physics_side_tab(App& app);

// The Inspector tab in the scroll area `inspector_tab`, only with a body loaded (otherwise the
// tab stays empty); a change of the Inspector's state rebuilds the preview mesh (the region
// weights show on the body).
void show_inspector_side_tab(App& app);

}  // namespace tvl::app::main_window
