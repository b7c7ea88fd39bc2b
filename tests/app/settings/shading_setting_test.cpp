#include "app/kit/settings/shading_setting.h"

#include <gtest/gtest.h>

#include "app/base/app.h"
#include "app/kit/settings/settings_file.h"
#include "tests/app/project/toml_file_support.h"

namespace tvl::app::settings::shading_setting_test {

namespace fs = std::filesystem;

TEST(ShadingSetting, TheModeAStoredTextStartsIn) {
  struct Case {
    const char* text;
    gui::Shading shading;
  };
  const Case cases[] = {{"flat", gui::Shading::Flat},   {"mesh", gui::Shading::Mesh},   {"shaded", gui::Shading::Shaded},
                        {"", gui::Shading::Shaded},     {"Mesh", gui::Shading::Shaded}, {"mesh ", gui::Shading::Shaded},
                        {"wire", gui::Shading::Shaded}};
  for (const Case& c : cases) EXPECT_EQ(shading_from_setting(c.text), c.shading) << '"' << c.text << '"';
}

TEST(StoreShadingSetting, SavesOnlyWhenTheStoredTextChanges) {
  testkit::TempFolder folder;
  testkit::EnvOverride env;
  const fs::path path = folder / "settings.toml";
  env.set("TVL_SETTINGS", path.c_str());
  App app;
  app.settings.shading = "shaded";

  // unchanged text: no file is written
  store_shading_setting(app);
  EXPECT_FALSE(fs::exists(path));

  app.preview.view.shading = gui::Shading::Mesh;
  store_shading_setting(app);
  EXPECT_EQ(app.settings.shading, "mesh");
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(load_settings_from(path).settings.shading, "mesh");

  // the same mode again writes nothing: the file removed stays removed
  fs::remove(path);
  store_shading_setting(app);
  EXPECT_FALSE(fs::exists(path));

  // an unknown stored text is replaced by the mode shown, even when that is shaded
  app.settings.shading = "wire";
  app.preview.view.shading = gui::Shading::Shaded;
  store_shading_setting(app);
  EXPECT_EQ(app.settings.shading, "shaded");
  EXPECT_EQ(load_settings_from(path).settings.shading, "shaded");
}

}  // namespace tvl::app::settings::shading_setting_test
