// The combo box choosing the game body an imported body replaces, shared by Import Body's rows
// and Edit Body's grid.
#pragma once

#include <cstddef>
#include <string_view>

#include "gui/ui.h"

namespace tvl::app::bodies {

// Draws the combo box `id`, `width` points wide, over the game bodies' labels in catalogue
// order with the row `replaces` chosen (a row past the catalogue shows the last one); a choice
// is written back into `replaces`. Returns the box's response.
gui::Response game_body_combo(std::string_view id, size_t& replaces, float width);

}  // namespace tvl::app::bodies
