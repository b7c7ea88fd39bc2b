// The eight secondary windows: their table (identity, titles, first sizes, limits), the test
// that says whether each is shown, its close, and the frame each one is drawn in: inside the
// main window's frame with the program's own title bar, outline and a central content panel.
//
// Each window's open state is its optional state in the App's `windows`
// (app/model/windows/open_windows.h); app/shell/show_windows.h draws the open ones in order with
// their contents, which belong to the features owning them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/model/windows/secondary.h"
#include "gui/geometry.h"
#include "gui/host.h"
#include "gui/viewport.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::windows {

// One row of the window table. Sizes are in points.
struct SecondaryWindow {
  WindowId id;
  std::string_view id_text;       // the viewport's id text
  std::string_view agent_name;    // the name agents give the window and read in answers
  std::string_view title_bar;     // drawn in the window's own title bar
  std::string_view system_title;  // the window system's title
  gui::Vec2 first_size;           // inner size when the window is created
  std::optional<gui::Vec2> min_size;
  std::optional<gui::Vec2> max_size;
  bool resizable;                 // the drawn edges resize it (only the two list windows)
};

// The table, in showing order.
const std::array<SecondaryWindow, kSecondaryWindowCount>& secondary_windows();
// The row of `id`.
const SecondaryWindow& secondary_window(WindowId id);
// The viewport of `id`, made from its id text.
gui::ViewportId window_viewport(WindowId id);

// Import Body's first inner size for `candidates` candidate rows: 760 × (254 + 36 × n) with
// n = candidates clamped to 1..7.
gui::Vec2 import_body_size(size_t candidates);
// Edit Body's first inner size: 600 × 352 when saving would import the body again (the
// window then shows one more line), else 600 × 324.
gui::Vec2 edit_body_size(bool reimport_planned);

// Whether the open state of `id` holds it open (Export Body and Send Feedback also need their
// owner's part to be shown: see window_shown).
bool window_open(const App& app, WindowId id);

// The open test of `id`: its open state holds it, Export Body only while a body is loaded (its
// open state is dropped for good when none is) and Send Feedback only while its form exists.
bool window_shown(App& app, WindowId id);

// The window's description for this frame: the table's row (Import Body sized from its
// candidates, Edit Body from whether saving imports the body again), the program icon, no
// system decorations.
gui::WindowOptions window_options(const App& app, WindowId id);

// Drops the open state of `id`, and with it the window's state (Settings forgets its tab and
// the measured cache size).
void close_window(App& app, WindowId id);

// Draws window `id` for this frame: its screenshots and agent input handed over, then its
// frame with `content` in the central panel. True when the window is to close: its title
// bar's close, the window system's close (native windows only) or `content` setting `close`.
// The caller checks window_shown first and carries out the close.
bool show_secondary_window(App& app, WindowId id, const std::function<void(bool& close)>& content);

// True while an update check or download runs.
bool update_in_progress(const App& app);

// The repaint delay, in seconds, while an update check or download runs.
inline constexpr double kUpdateProgressRepaint = 0.15;

}  // namespace tvl::app::windows
