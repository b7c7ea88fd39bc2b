// The three body windows in the secondary-window host: Manage Bodies, Import Body and Edit
// Body. Each frame a window's content writes its answer into the App's `body_window_answers`
// (app/bodies/model/body_windows.h), and the row's answer hook carries it out after the window
// was drawn and its close handled.
#pragma once

#include <optional>

#include "app/bodies/edit_body_window.h"
#include "app/bodies/import_body_window.h"
#include "app/bodies/manage_bodies.h"
#include "app/bodies/model/body_windows.h"
#include "app/windows/secondary.h"

namespace tvl::app::bodies {

// Plugs the three windows' sizes, contents and answers into their rows of the host (their open
// states are the App's `import_dialog`, `edit_body_form` and `manage_bodies_window`).
void plug_body_windows(windows::WindowHooks& hooks);

}  // namespace tvl::app::bodies
