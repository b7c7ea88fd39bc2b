#include "app/bodies/body_load.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "testkit/lib/config_fixtures.h"

namespace tvl::app::bodies::body_load_test {

TEST(LoadBody, RefusalsKeepTheLoadedBody) {
  testkit::ConfigScratchDir scratch;
  App app;
  app.loaded.emplace();
  app.loaded->entry = {"Old", "base\\old.mesh", std::nullopt};
  app.other_bodies["base\\old.mesh"] = {"Set", "set.corvs", {{"a", 1.0f}}};

  load_body(app, {"Game", "base\\game.mesh", std::nullopt});
  EXPECT_EQ(app.status, (StatusMessage{StatusKind::Error, "Set the game folder and WolvenKit CLI in File > Settings first"}));
  EXPECT_FALSE(app.busy);
  EXPECT_FALSE(app.body_loading);
  EXPECT_EQ(app.loaded->entry.label, "Old");
  EXPECT_FALSE(app.other_bodies.contains("base\\old.mesh")) << "no set selected: the stored edits go";

  load_body(app, {"Imported", "base\\body.mesh", scratch.path() / "imported"});
  EXPECT_EQ(app.status.kind, StatusKind::Error);
  EXPECT_TRUE(app.status.text.starts_with("Could not load Imported: ")) << app.status.text;
  EXPECT_FALSE(app.busy);
  EXPECT_EQ(app.loaded->entry.label, "Old");
}

TEST(IsBodyModified, LoadedBodyBySlidersOthersByStoredEdits) {
  App app;
  app.loaded.emplace();
  app.loaded->entry = {"Body", "base\\a.mesh", std::nullopt};
  app.other_bodies["base\\b.mesh"] = {};
  EXPECT_FALSE(is_body_modified(app, {"Body", "base\\a.mesh", std::nullopt}));
  EXPECT_TRUE(is_body_modified(app, {"B", "base\\b.mesh", std::nullopt}));
  EXPECT_FALSE(is_body_modified(app, {"C", "base\\c.mesh", std::nullopt}));
  EXPECT_FALSE(is_body_modified(app, {"B", "base\\b.mesh", std::filesystem::path("/imports/b")}))
      << "an imported body's key is its folder";
}

}  // namespace tvl::app::bodies::body_load_test
