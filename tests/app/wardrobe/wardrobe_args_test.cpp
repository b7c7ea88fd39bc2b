// The type-and-name garment selection of set_garments_included.
#include "app/wardrobe/wardrobe_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/wardrobe/manage_wardrobe.h"
#include "app/model/wardrobe/wardrobe.h"

namespace tvl::app::wardrobe::wardrobe_args_test {

// Builds a garment from its depot path alone. The type is never set here, so the type labels noted
// beside the list in the first test have to follow from the path or the name.
Garment garment(std::string depot_path) {
  Garment made;
  // The name is taken before the next line moves depot_path away; swapped, the stem would be read
  // from a moved-from string. "base\\characters\\garment\\a\\t2_001_pwa_coat.mesh" gives
  // "t2_001_pwa_coat".
  made.name = mesh_file_stem(depot_path);
  made.file = red4::GarmentFile{std::move(depot_path), "/c/x.mesh", "/c/x.glb"};
  return made;
}

TEST(GarmentMatchesTypes, EqualTypeLabelOrNameIgnoringAsciiCase) {
  const std::vector<Garment> garments = {
      garment("base\\characters\\garment\\a\\t2_001_pwa_coat.mesh"),     // Outer torso
      garment("base\\characters\\garment\\a\\l1_001_pwa_pants.mesh"),    // Legs
      garment("base\\characters\\garment\\a\\l0_002_pwa_skirt.mesh"),    // Legs
      garment("ep1\\characters\\garment\\b\\s1_001_pwa_boots.mesh"),     // Feet
      garment("base\\characters\\garment\\a\\zz_003_pwa_sash.mesh"),     // Other
  };
  using Texts = std::vector<std::string>;
  // Types and names are alternatives: a garment is picked when either list holds a match, so
  // "Legs" plus the boots' name picks three garments.
  struct Case {
    Texts types;
    Texts names;
    Texts picked;  // the names of the garments matched, in list order
  };
  const Case cases[] = {
      {{"outer TORSO"}, {}, {"t2_001_pwa_coat"}},  // a type label in other case
      {{"Legs"}, {"S1_001_PWA_BOOTS"}, {"l1_001_pwa_pants", "l0_002_pwa_skirt", "s1_001_pwa_boots"}},
      {{"other"}, {}, {"zz_003_pwa_sash"}},
      {{}, {"t2_001_pwa_coat", "l0_002_pwa_skirt"}, {"t2_001_pwa_coat", "l0_002_pwa_skirt"}},
      // Nothing matches by containing, trimming, or the depot path.
      {{"Leg", " Feet", "torso"}, {"coat", "t2_001_pwa_coat ", "ep1\\characters\\garment\\b\\s1_001_pwa_boots.mesh"}, {}},
      {{"Hats"}, {}, {}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    Texts picked;
    // Picks follow the order of garments, not that of the request, which is why the vectors can be
    // compared directly.
    for (const Garment& g : garments)
      if (garment_matches_types(c.types, c.names, g)) picked.push_back(g.name);
    EXPECT_EQ(picked, c.picked) << fmt::format("types {} names {}", c.types, c.names);
  }
}

TEST(GarmentMatchesTypes, IsNotManageWardrobesContainingFilter) {
  const Garment coat = garment("base\\characters\\garment\\a\\t2_001_pwa_coat.mesh");
  EXPECT_TRUE(garment_matches_filter(coat, "torso"));
  // The coat's label is "Outer torso". The filter accepts "torso" as a part of it, while the
  // selection compares whole labels and refuses it; "coat" fails against the whole name in the
  // same way.
  EXPECT_FALSE(garment_matches_types(std::vector<std::string>{"torso"}, {}, coat));
  EXPECT_FALSE(garment_matches_types({}, std::vector<std::string>{"coat"}, coat));
}

}  // namespace tvl::app::wardrobe::wardrobe_args_test
