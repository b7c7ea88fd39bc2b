// The context menu of a Manage Bodies body row, opened with the secondary button: edit the
// body (imported bodies only), include it in builds or leave it out, load it. The menu acts
// on nothing itself: a pressed entry stores one request for the row's body in the window's
// request of the frame (`ManageBodiesAction`), which the frame applies after drawing, and the
// menu closes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "app/model/bodies/manage_bodies.h"
#include "gui/ui.h"

namespace tvl::app::bodies {

inline constexpr std::string_view kEditBodyEntry = "Edit Body...";
inline constexpr std::string_view kEditBodyEntryHover =
    "Rename it, or import it again from a new source or for another body";
inline constexpr std::string_view kEditBodyEntryDisabledHover =
    "Only imported bodies can be edited; the game's own are fixed";
inline constexpr std::string_view kLeaveOutEntry = "Leave out of builds";
inline constexpr std::string_view kLeaveOutEntryHover = "Untick: builds leave this body out; its edits are kept";
inline constexpr std::string_view kIncludeEntry = "Include in builds";
inline constexpr std::string_view kIncludeEntryHover = "Tick: builds include this body";
inline constexpr std::string_view kLoadEntry = "Load";
inline constexpr std::string_view kLoadEntryHover = "Show this body to edit its sliders";

// What the menu reads of its row: the body's index in the body list, whether it is imported
// and whether builds include it.
struct BodyRowMenuBody {
  size_t index = 0;
  bool imported = false;
  bool included = false;
};

// One entry of the menu: its label, whether it can be pressed, the hover text it shows (the
// disabled one while it cannot) and the request it stores when pressed.
struct BodyRowMenuEntry {
  std::string_view label;
  bool enabled = true;
  std::string_view hover;
  ManageBodiesAction action;

  bool operator==(const BodyRowMenuEntry&) const = default;
};

// The entries top to bottom: "Edit Body..." (enabled for an imported body, `EditBody`), then
// after a separator "Leave out of builds" or "Include in builds" as the body's tick says
// (`SetBodyIncluded` with the opposite tick) and "Load" (`LoadBody`).
std::array<BodyRowMenuEntry, 3> body_row_menu_entries(const BodyRowMenuBody& body);

// Draws the entries into the open menu. A pressed entry (a primary click, or a keyboard or
// accessibility activation) replaces `action` with its request and closes the menu in the
// same frame; a disabled entry shows its hover text and does nothing.
void body_row_menu(const BodyRowMenuBody& body, ManageBodiesAction& action);

// The menu as a pop-up of the row drawn last (`row`): a release of the secondary button over
// the row opens it; while open, `body_row_menu` draws into it.
void body_row_context_menu(const gui::Response& row, const BodyRowMenuBody& body, ManageBodiesAction& action);

}  // namespace tvl::app::bodies
