// The Import Body window: the bodies a scan found, one row each, to tick, retarget and name
// before IMPORT hands them to the body import.
#pragma once

#include <string_view>

#include "app/model/bodies/import_scan.h"
#include "gui/confirm_footer.h"

namespace tvl::app::bodies {

// True when a row is ticked and every ticked row has a name that is not blank.
bool import_rows_ready(const ImportDialogState& state);

// True when a ticked row without a morphtarget replaces one of female V's player bodies.
bool female_morphtarget_note_shown(const ImportDialogState& state);

// The note over the grid when the scan found nothing: "Could not read it: {}" with the scan's
// error, else the note that no known body is replaced.
std::string import_body_empty_note(const ImportDialogState& state);

// IMPORT's hover text for the state.
std::string_view import_button_hover(const ImportDialogState& state);

// Draws one frame of the window over the state; the rows' ticks, targets and names change.
// IMPORT is the footer's confirm.
gui::ConfirmAnswer show_import_body(ImportDialogState& state);

}  // namespace tvl::app::bodies
