// The three body windows in the secondary-window host: Manage Bodies, Import Body and Edit
// Body. Each frame a window's content writes its answer here, and the row's answer hook
// carries it out after the window was drawn and its close handled.
#pragma once

#include <optional>

#include "app/bodies/edit_body_window.h"
#include "app/bodies/import_body_window.h"
#include "app/bodies/manage_bodies.h"
#include "app/windows/secondary.h"

namespace tvl::app::bodies {

// What the body windows answered in the frame being drawn.
struct BodyWindowAnswers {
  ManageBodiesAction manage = manage_bodies_action::Nothing{};
  gui::ConfirmAnswer import = gui::ConfirmAnswer::None;
  gui::ConfirmAnswer edit = gui::ConfirmAnswer::None;
};

// Plugs the three windows' sizes, contents and answers into their rows of the host (their open
// states are the App's `import_dialog`, `edit_body_form` and `manage_bodies_window`).
void plug_body_windows(windows::WindowHooks& hooks);

}  // namespace tvl::app::bodies
