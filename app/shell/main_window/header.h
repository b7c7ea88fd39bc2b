// The fixed pieces of the main window's frame that are neither menus nor tabs: the header
// with the program's name and the status chips, the caption buttons with the centred window
// title and the drag strip (the main window has no system title bar), the About dialog's
// content and the one-time log line of the display scale. (Help > Documentation is
// settings::open_user_guide, app/kit/settings/guide.h.)
#pragma once

#include <optional>
#include <string_view>

#include "gui/geometry.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::main_window {

// The log target of the main window's chrome.
inline constexpr std::string_view kChromeLogTarget = "tavrel::app::chrome";

// The contents of the title panel: "CORVANE" in the display font at 28 points in yellow,
// then the status chips at the right end of the row.
void show_header(App& app);

// The caption buttons right to left (Close, Maximize or "Restore Down", Minimize; 46 x 30
// points each), then the rest of the strip as one area that shows the window title, toggles
// maximize on a double click and moves the window when dragged. Drawn by the menu bar inside
// its right-to-left area. The window commands go through the App's host handle.
void show_caption_buttons(App& app);

// Where the window title stands in a strip `strip` wide (points) for a title `title_width`
// wide: none when the strip is not wider than the title plus 16; else the title's left edge,
// centred on `window_center_x` but kept 8 points from each end of the strip.
std::optional<float> caption_title_left(const gui::Rect& strip, float title_width, float window_center_x);

// The maximize button's hover text and accessible name: "Restore Down" while maximized,
// else "Maximize".
std::string_view maximize_hover(bool maximized);

// What About says when this build has no update address (Check for Updates sends the user
// to About for the reason).
inline constexpr std::string_view kNoUpdateAddressText =
    "This build has no update address: it does not check for updates. Get new versions where you got this one.";

// The About dialog's content: the icon, "Corvane", "Version 0.2.0", the program's line and
// the credits, and the line above when this build has no update address.
void show_about(App& app);
// "Version {}" with the program version without its leading "v"s.
std::string about_version_label(std::string_view version);

// The first call in the process logs "display scale {:.2}" with the host's pixels per point
// (info level, target tavrel::app::chrome); later calls do nothing.
void log_display_scale_once(const App& app);

}  // namespace tvl::app::main_window
