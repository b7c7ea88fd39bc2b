// The three body windows in the secondary-window host: Manage Bodies, Import Body and Edit
// Body. Each frame a window's content writes its answer into the App's `body_window_answers`
// (app/bodies/model/body_windows.h), and the row's answer hook carries it out after the window
// was drawn and its close handled.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app/bodies/edit_body_window.h"
#include "app/bodies/import_body_window.h"
#include "app/bodies/manage_bodies.h"
#include "app/bodies/model/body_windows.h"
#include "app/windows/secondary.h"

namespace tvl::app::bodies {

// Plugs the three windows' sizes, contents and answers into their rows of the host (their open
// states are the App's `import_dialog`, `edit_body_form` and `manage_bodies_window`).
void plug_body_windows(windows::WindowHooks& hooks);

// The Import Body window's IMPORT: with the ticked rows ready (import_rows_ready) the window's
// state is taken out of the App, which closes the window, and start_body_import starts on it.
// Refused with "tick at least one body, and give each a name" (the window kept as it is), or
// "the Import Body window is not open". The IMPORT button and the agents' answer both call it.
std::expected<void, std::string> import_ticked_bodies(App& app);

// The Edit Body window's SAVE: the form is taken out of the App; a name that is empty after
// trimming puts it back (the window stays open) and refuses with "the name cannot be empty";
// else the window is closed and start_body_update applies the form. Also refused with "the
// Edit Body window is not open". The SAVE button and the agents' answer both call it.
std::expected<void, std::string> save_edited_body(App& app);

}  // namespace tvl::app::bodies
