// What a garment listing hands back to the user-interface thread: the game's garments and the
// garments of the mods the game loads. It names no body: a listing applies whenever it arrives.
#pragma once

#include <vector>

#include "red4/pipeline/garments.h"
#include "red4/pipeline/mod_garments.h"

namespace tvl::app::wardrobe {

// A finished listing.
struct GarmentListing {
  std::vector<red4::GarmentFile> game_garments;  // every scan's results, in scan order
  std::vector<red4::ModGarments> loaded_mods;    // each loaded mod that holds garments

  bool operator==(const GarmentListing&) const = default;
};

}  // namespace tvl::app::wardrobe
