// The App's detection of the Unique V rig framework in the linked game folder.
#pragma once

namespace tvl::app {
struct App;
}  // namespace tvl::app

namespace tvl::app::build {

// Replaces the App's Unique V framework detection: the game folder's scan when one is linked,
// else none.
void refresh_unique_v_framework(App& app);

}  // namespace tvl::app::build
