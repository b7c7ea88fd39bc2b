/*
 * Pins the text that identifies a body, which is its import folder when it has one and otherwise
 * its stored depot path, and the names of four side tabs.
 */
#include <gtest/gtest.h>

#include "app/base/app.h"

namespace tvl::app::body_key_test {

// The key is raw text: two spellings of one depot path give two different keys. An import folder
// that is present but empty still wins over the path, so that body's key is the empty string.
TEST(BodyKey, AnImportedBodysFolderTextElseTheDepotPathAsStored) {
  struct Case {
    const char* rule;
    BodyEntry entry;
    std::string key;
  };
  const Case cases[] = {
      {"game body: the depot path", {"Female V", "base\\characters\\pwa.mesh", std::nullopt}, "base\\characters\\pwa.mesh"},
      {"not normalised", {"Odd", "\\Base/Characters\\PWA.MESH", std::nullopt}, "\\Base/Characters\\PWA.MESH"},
      {"imported body: its folder", {"Mine", "base\\characters\\pwa.mesh", "/cache/imported/curvy v"}, "/cache/imported/curvy v"},
      {"undecodable bytes become U+FFFD", {"Odd", "x.mesh", std::filesystem::path("/cache/caf\xE9")}, "/cache/caf\xEF\xBF\xBD"},
      {"an empty folder is still an import folder", {"Empty", "x.mesh", std::filesystem::path()}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(body_key(c.entry), c.key) << c.rule;
}

TEST(SideTabName, NamesEachTab) {
  EXPECT_EQ(side_tab_name(SideTab::Body), "body");
  EXPECT_EQ(side_tab_name(SideTab::Wardrobe), "wardrobe");
  EXPECT_EQ(side_tab_name(SideTab::Physics), "physics");
  EXPECT_EQ(side_tab_name(SideTab::Inspector), "inspector");
}

}  // namespace tvl::app::body_key_test
