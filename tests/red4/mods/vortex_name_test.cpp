#include "red4/mods/vortex_name.h"

#include <gtest/gtest.h>

namespace tvl::red4::vortex_name_test {

TEST(VortexModName, DropsTwoOrMoreTrailingNumberPartsWhenSomethingStaysInFront) {
  struct Case {
    std::string_view id, name;
  };
  const Case cases[] = {
      {"Some-Mod-123-4-5", "Some-Mod"},
      {"Body-1-2", "Body"},
      {"Mod-12", "Mod-12"},          // one numeric part is part of the name
      {"123-4", "123-4"},            // nothing in front of the numbers
      {"-123-4", ""},                // one empty part in front
      {"Mod--123-4", "Mod-"},        // an empty part ends the count and stays
      {"Mod-123--4", "Mod-123--4"},  // the empty part before "4" stops the count at one
      {"Mod-12a-3-4", "Mod-12a"},
      {"Mod-1-2-", "Mod-1-2-"},      // an empty last part is not numeric
      {"", ""},
      {"Plain", "Plain"},
      {"Ünïcode-Mod-7-8", "Ünïcode-Mod"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(vortex_mod_name(c.id), c.name);
  }
}

}  // namespace tvl::red4::vortex_name_test
