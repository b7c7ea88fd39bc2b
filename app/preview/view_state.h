// The `view` section of the agents' state snapshot: the preview's shading, skin texture
// switch, the side panel's tab and the orbit camera in degrees and metres.
#pragma once

#include "core/base/json.h"

namespace tvl::app {
struct App;
}

namespace tvl::app::preview {

// {"shading", "texture", "texture_available", "tab", "camera": {"yaw", "pitch", "distance",
// "target", "home"}}; yaw and pitch in degrees as f32 products.
Json view_state_json(const App& app);

}  // namespace tvl::app::preview
