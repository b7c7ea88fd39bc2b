// The eight secondary windows: their table (identity, titles, first sizes, limits, where each
// one's open state lives in the App), the test that says whether each is shown, and the
// per-frame plumbing that shows them in the table's
// order, each drawn at once inside the main window's frame with the program's own title bar,
// outline and a central content panel, with the close handling of each row.
//
// Each window's open state is one App field: a flag, or the optional state of the feature that
// owns the window. The windows' contents and answers belong to those features; they plug in
// through each row's hooks (`WindowRowHooks`, with the window ids in
// app/windows/model/secondary.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/windows/model/secondary.h"
#include "gui/geometry.h"
#include "gui/host.h"
#include "gui/viewport.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::windows {

// Where a window's open state lives in the App: a flag, or the optional state of its owner.
struct OpenState {
  bool (*held)(const App& app) = nullptr;  // the state holds the window open
  void (*drop)(App& app) = nullptr;        // the close: the flag cleared or the state dropped
};

// What the owner's open hook (`WindowRowHooks::open`) adds to a row's open test.
enum class OwnerPart : uint8_t {
  None,          // the open state alone decides
  Needed,        // the owner's part must hold too
  NeededOrDrop,  // the owner's part must hold too, and the window closes for good when it fails
};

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
  OpenState state;                // the window's open state in the App
  OwnerPart owner;                // what its owner adds to the open test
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

// The open test of `id`: its open state holds it, and its owner's part where its row asks for
// one. Export Body's drops its flag when no body is loaded.
bool window_shown(App& app, WindowId id);

// The window's description for this frame: the table's row (Import Body and Edit Body sized
// from their hooks), the program icon, no system decorations.
gui::WindowOptions window_options(const App& app, WindowId id);

// Drops the open state of `id`: a flag is cleared, an optional state (Import Body, Edit Body,
// Manage Bodies) dropped; Settings also forgets the measured cache size; Check for Updates
// empties the help slot while the slot holds it.
void close_window(App& app, WindowId id);

// Shows every open secondary window in the table's order, each with its close handling and
// answer (a closed window: its owner's part, the answer, then `close_window`); after Manage
// Wardrobe's place, empties the garment rows it recorded while it is closed and asks for the
// next frame within 150 ms while an update check or download runs. The frame calls it after
// the main window's panels.
void show_secondary_windows(App& app);

// The repaint delay, in seconds, while an update check or download runs.
inline constexpr double kUpdateProgressRepaint = 0.15;

}  // namespace tvl::app::windows
