// The eight secondary windows: their table (identity, titles, first sizes, limits), the test
// that says whether each is shown, and the per-frame plumbing that shows them in the table's
// order, each drawn at once inside the main window's frame with the program's own title bar,
// outline and a central content panel, with the close handling of each row.
//
// The windows' contents, answers and the rest of their states belong to the features that own
// them; they plug in through each row's hooks (`WindowRowHooks`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "gui/geometry.h"
#include "gui/host.h"
#include "gui/viewport.h"

namespace tvl::app {

struct App;

// The help slot: one place for two windows, so opening one replaces the other.
enum class HelpDialog : uint8_t { None, About, Updates };

}  // namespace tvl::app

namespace tvl::app::windows {

// The secondary windows, in the order the frame shows them.
enum class WindowId : uint8_t {
  Settings, ExportBody, ImportBody, EditBody, ManageBodies, ManageWardrobe, Updates, Feedback,
};
inline constexpr size_t kSecondaryWindowCount = 8;

// One row of the window table. Sizes are in points.
struct SecondaryWindow {
  WindowId id;
  std::string_view id_text;       // the viewport's id text and the name agents use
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

// What the feature owning a window plugs into its row. Every hook is optional.
struct WindowRowHooks {
  // The owner's part of the open test (its window state exists); without it, the row's
  // own flag decides alone, and rows that have no flag of their own are not shown.
  std::function<bool(const App&)> open;
  // Before the window is built each frame it is shown (a measurement the window shows).
  std::function<void(App&)> before;
  // The window's content, inside its central panel; sets `close` to end the window (its own
  // buttons use the same close state as the title bar and the system's close).
  std::function<void(App&, bool& close)> content;
  // The owner's part of the close effect, after the window was shown with a close.
  std::function<void(App&)> closed;
  // The window's answer, carried out after the close handling.
  std::function<void(App&)> answer;
  // Import Body: the candidate rows its form holds.
  std::function<size_t(const App&)> candidate_count;
  // Edit Body: whether saving the form would import the body again.
  std::function<bool(const App&)> reimport_planned;
};
using WindowHooks = std::array<WindowRowHooks, kSecondaryWindowCount>;

// The open tests, one per row. Export Body's clears `export_body_open` when no body is loaded.
bool settings_shown(const App& app);
bool export_body_shown(App& app);
bool import_body_shown(const App& app);
bool edit_body_shown(const App& app);
bool manage_bodies_shown(const App& app);
bool manage_wardrobe_shown(const App& app);
bool updates_shown(const App& app);
bool feedback_shown(const App& app);
// The open test of `id`.
bool window_shown(App& app, WindowId id);

// The window's description for this frame: the table's row (Import Body and Edit Body sized
// from their hooks), the program icon, no system decorations.
gui::WindowOptions window_options(const App& app, WindowId id);

// The close effect of `id` on the App's own fields, then the owner's part: Settings forgets
// the measured cache size; Export Body, Manage Wardrobe and Send Feedback clear their flags;
// Check for Updates empties the help slot. Manage Wardrobe also forgets the garment rows it
// recorded.
void close_window(App& app, WindowId id);

// Shows every open secondary window in the table's order, with their close handling and
// answers (while Manage Wardrobe is not shown, its recorded garment rows stay empty); after Manage Wardrobe, asks for the next frame within 150 ms while an update
// check or download runs. The frame calls it after the main window's panels.
void show_secondary_windows(App& app);

// The repaint delay, in seconds, while an update check or download runs.
inline constexpr double kUpdateProgressRepaint = 0.15;

}  // namespace tvl::app::windows
