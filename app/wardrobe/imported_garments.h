// Garment mods imported into the wardrobe, as far as the application's start needs them.
#pragma once

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::wardrobe {

// Merges the garments of every imported mod of the settings from its folder (no CLI run); a
// mod whose folder holds none is logged and kept.
void restore_imported_garments(App& app);

}  // namespace tvl::app::wardrobe
