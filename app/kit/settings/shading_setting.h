// The preview's shading mode in the settings: the mode a stored text starts the preview in,
// and keeping the mode the preview shows.
#pragma once

#include <string>
#include <string_view>

#include "gui/glyphs.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::settings {

// The mode a stored `shading` text starts in: "flat" and "mesh" name theirs; any other text
// (including "shaded" and an empty one) gives shaded.
gui::Shading shading_from_setting(std::string_view text);

// Stores the name of the preview's current shading in the settings and saves them, only when
// the stored text differs. User-interface thread only.
void store_shading_setting(App& app);

}  // namespace tvl::app::settings
