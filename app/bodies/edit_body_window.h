// The Edit Body window over an imported body's form: name, source file, replaced game body
// and skin source, the note on what a save imports again, SAVE and CANCEL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/model/bodies/edit_body.h"
#include "gui/confirm_footer.h"

namespace tvl::app::bodies {

// The note under the grid for what a save would do; none when nothing is imported again.
std::optional<std::string_view> edit_body_note(const EditBodyChange& change);

// The Skin field's hover text: the base text for an empty field, else the trimmed text, a
// blank line and the base text, with "Found automatically. " before it when the text is the
// automatically found source.
std::string skin_hover_text(const EditBodyForm& form);

// SAVE's hover text: enabled for a name that is not blank.
std::string_view save_button_hover(const EditBodyForm& form);

// Draws one frame of the window over the form; SAVE is the footer's confirm.
gui::ConfirmAnswer show_edit_body(EditBodyForm& form);

}  // namespace tvl::app::bodies
