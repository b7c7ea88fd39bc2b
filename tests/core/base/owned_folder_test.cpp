#include "core/base/owned_folder.h"

#include <gtest/gtest.h>

#include "testkit/lib/game_tree.h"

namespace tvl::owned_folder_test {

namespace fs = std::filesystem;

TEST(LiesInsideOwner, RefusesWhatIsNotStrictlyBelowTheOwnerByComponentsOrPassesALink) {
  testkit::GameTree tree(false);
  const fs::path owner = tree.folder("data/imported");
  tree.folder("data/imported/body/base");
  tree.folder("elsewhere/docs");
  tree.link(tree.root() / "elsewhere", owner / "linked");         // a folder that is a link
  tree.link(tree.root() / "elsewhere/docs", owner / "body/docs");  // the folder itself a link

  struct Case {
    fs::path folder;
    bool inside;
  };
  const Case cases[] = {
      {owner, false},                           // the owner itself holds every body
      {owner / "", false},                      // the same with a trailing separator
      {owner / ".", false},                     // ... and with "."
      {owner / "body/../../../elsewhere", false},  // climbs out by ".."
      {owner / "body/..", false},               // any ".." at all
      {tree.root() / "elsewhere/docs", false},  // beside the owner
      {tree.root() / "data/imported-old/x", false},  // a name that only starts like the owner
      {owner / "linked/docs", false},           // below a link to another folder
      {owner / "body", true},
      {owner / "body/", true},
      {owner / "./body", true},
      {owner / "body/docs", true},              // a link itself: removing it removes the link
      {owner / "not-yet", true},                // missing folders are judged by their path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(lies_inside_owner(c.folder, owner), c.inside);
  }
}

}  // namespace tvl::owned_folder_test
