#include "app/central_pane.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "tests/gui/headless.h"

namespace tvl::app::central_pane_test {

TEST(CentralHint, NamesWhatIsMissingAndHidesWhileATaskRuns) {
  struct Case {
    const char* rule;
    bool game, cli, busy;
    std::optional<std::string> hint;
  };
  const std::string link = "Link the game folder and WolvenKit CLI in File > Settings";
  const Case cases[] = {
      {"nothing linked", false, false, false, link},
      {"game without the CLI", true, false, false, link},
      {"the CLI without a game", false, true, false, link},
      {"both linked", true, true, false, "Select a body above to start"},
      {"a task runs", true, true, true, std::nullopt},
      {"a task runs, nothing linked", false, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    App app;
    if (c.game) app.game = red4::GameInstall{"/games/cp", false};
    if (c.cli) app.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>("/tools/WolvenKit.CLI");
    if (c.busy) app.busy = "Loading body...";
    EXPECT_EQ(central_hint(app), c.hint) << c.rule;
  }
}

TEST(ShowCentralPane, WithoutARendererShowsOnlyTheNotice) {
  gui::testing::HeadlessWindow window({900.0f, 600.0f});
  App app;
  app.settings.shading = "wire";
  app.view.shading = gui::Shading::Mesh;
  app.settings.blur_intimate = true;
  window.frame([&] { show_central_pane(app); });
  // a label records its text as the value
  const auto& rows = window.widgets().rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].role, "label");
  EXPECT_EQ(rows[0].value, "3D preview needs OpenGL 3.3");
  EXPECT_EQ(window.find("3D preview", "canvas"), nullptr);
  // nothing else runs: the shading is not stored, the display settings not copied
  EXPECT_EQ(app.settings.shading, "wire");
  EXPECT_FALSE(app.view.blur);
}

}  // namespace tvl::app::central_pane_test
