// Imported garment mods at start-up.
#include "app/wardrobe/imported_garments.h"

#include "app/base/app.h"
#include "app/base/status.h"
#include "core/base/log.h"
#include "red4/error.h"
#include "red4/pipeline/garments.h"

namespace tvl::app::wardrobe {

// Goes through the mods in settings order and merges each one separately, so a folder without
// garments costs only that mod's share of the list.
void restore_imported_garments(App& app) {
  for (const settings::ImportedGarments& mod : app.settings.imported_garments) {
    const std::vector<red4::GarmentFile> files = red4::list_cached_garments(mod.root);
    // Skipped before the merge and not treated as an error: the loop goes on, and the settings
    // entry stays for the next start.
    if (files.empty()) {
      TVL_WARN(kAppLogTarget, "imported garments {} are missing from {}", mod.name, red4::display_path(mod.root));
      continue;
    }
    merge_mod_garments(app.wardrobe, mod.name, files);
  }
}

}  // namespace tvl::app::wardrobe
