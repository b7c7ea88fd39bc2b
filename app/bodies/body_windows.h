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
  bool manage_closed = false;  // the window's own close or the system's
  ImportBodyResult import = ImportBodyResult::None;
  EditBodyResult edit = EditBodyResult::None;
};

// Plugs the three windows' open tests, sizes, contents, close effects and answers into their
// rows of the host.
void plug_body_windows(windows::WindowHooks& hooks);

}  // namespace tvl::app::bodies
