// The three body windows' actions: Import Body's IMPORT, Edit Body's SAVE and Manage Bodies'
// answer (its content writes its request into the App's `body_window_answers`,
// app/model/bodies/body_windows.h, and the answer carries it out after the window was drawn).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app/bodies/edit_body_window.h"
#include "app/bodies/import_body_window.h"
#include "app/bodies/manage_bodies.h"
#include "app/model/bodies/body_windows.h"

namespace tvl::app::bodies {

// Manage Bodies' answer, after its window was drawn: the request its content left in the App's
// `body_window_answers` carried out over the window's state; a load ends the window.
void answer_manage_bodies(App& app);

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
