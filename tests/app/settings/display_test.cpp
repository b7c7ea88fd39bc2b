/*
 * Applies the stored display settings to an app and checks both places they reach: the zoom of the
 * window's host and the process-wide switches in gui. A fake host records the zoom and counts the
 * restyles. Because the switches outlive a test, each test holds a guard that restores them at its
 * end.
 */
#include "app/kit/settings/display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "app/base/app.h"
#include "gui/palette.h"
#include "testkit/lib/fake_host_ctx.h"

namespace tvl::app::settings::display_test {

// Puts back the process-wide display switches a test changed.
class SwitchesKept {
 public:
  // The guard reads the switches when it is built, so it has to be declared before the test
  // changes any of them.
  SwitchesKept() : saved_(gui::display_switches()) {}
  ~SwitchesKept() { gui::set_display_switches(saved_); }

 private:
  gui::DisplaySwitches saved_;
};

TEST(ApplyDisplaySettings, ClampsTheScaleIntoTheHostsZoomAndRestylesOnce) {
  SwitchesKept kept;
  struct Case {
    float ui_scale;
    float zoom;
  };
  // Finite scales are limited to 0.75 through 2.0, so 3.0 becomes 2.0 and 0.0 becomes 0.75. NaN
  // and both infinities become 1.0 instead; infinity is not treated as a very large scale.
  const Case cases[] = {
      {0.5f, 0.75f},  {3.0f, 2.0f},  {std::nanf(""), 1.0f}, {1.25f, 1.25f},
      {0.75f, 0.75f}, {2.0f, 2.0f},  {std::numeric_limits<float>::infinity(), 1.0f},
      {-std::numeric_limits<float>::infinity(), 1.0f},      {0.0f, 0.75f},
  };
  for (const Case& c : cases) {
    auto host = std::make_shared<testkit::FakeHostCtx>();
    // No case expects 1.5, so a call that left the zoom alone would fail in each of them.
    host->zoom_value = 1.5f;
    App app;
    app.main_window.ctx = host;
    app.settings.ui_scale = c.ui_scale;
    apply_display_settings(app);
    EXPECT_EQ(host->zoom_value, c.zoom) << c.ui_scale;
    EXPECT_EQ(host->restyles, 1) << c.ui_scale;
    // the stored value is the user's until the slider moves
    EXPECT_TRUE(std::isnan(c.ui_scale) ? std::isnan(app.settings.ui_scale) : app.settings.ui_scale == c.ui_scale);
  }
}

TEST(ApplyDisplaySettings, CopiesTheThreeSwitches) {
  SwitchesKept kept;
  // The three low bits of the counter stand for one switch each, which covers all eight
  // combinations and shows up switches that were mixed up.
  for (int bits = 0; bits < 8; ++bits) {
    auto host = std::make_shared<testkit::FakeHostCtx>();
    App app;
    app.main_window.ctx = host;
    app.settings.reduce_motion = (bits & 1) != 0;
    app.settings.colorblind = (bits & 2) != 0;
    app.settings.high_contrast = (bits & 4) != 0;
    // Each switch starts as the opposite of its setting, so a switch that is not copied cannot
    // match by chance.
    gui::set_display_switches({!app.settings.reduce_motion, !app.settings.colorblind, !app.settings.high_contrast});
    apply_display_settings(app);
    const gui::DisplaySwitches switches = gui::display_switches();
    EXPECT_EQ(switches.reduce_motion, app.settings.reduce_motion) << bits;
    EXPECT_EQ(switches.colorblind, app.settings.colorblind) << bits;
    EXPECT_EQ(switches.high_contrast, app.settings.high_contrast) << bits;
    EXPECT_EQ(host->restyles, 1);
  }
}

TEST(ApplyDisplaySettings, WithoutAWindowOnlyTheSwitchesChange) {
  SwitchesKept kept;
  App app;
  app.settings.high_contrast = true;
  gui::set_display_switches({});
  // The app has no host context here, so there is nothing to zoom or restyle; the call must cope
  // with that and still copy the switches.
  apply_display_settings(app);
  EXPECT_TRUE(gui::display_switches().high_contrast);
}

}  // namespace tvl::app::settings::display_test
