/*
 * Checks the texts, drawing and saving of the Settings window from the outside. A small fixture
 * starts a headless App on a recording host, draws frames through the window table, and lets a
 * test act on the drawn widgets by queued requests or raw pointer events. A test then compares up
 * to three places: the App's live settings, the host's record of restyles and zoom, and the
 * settings file read back from disk. Actions take effect when the next frame is drawn, so the
 * order is draw, request, draw, check.
 */
#include "app/shell/settings_window/settings_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "app/base/app.h"
#include "app/shell/show_windows.h"
#include "app/kit/settings/settings_file.h"
#include "app/kit/windows/secondary.h"
#include "gui/palette.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::settings::settings_window_test {

namespace fs = std::filesystem;

TEST(SettingsWindowTexts, UiScalePerCent) {
  // Percentages round halves away from zero and saturate: 0.125 is 12.5 % and gives 13, 1e20 is
  // beyond int and gives its maximum, and NaN gives 0 because it has no sensible integer.
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const std::pair<float, int> cases[] = {
      {1.0f, 100}, {1.5f, 150}, {0.75f, 75}, {2.0f, 200}, {1.234f, 123}, {0.125f, 13}, {0.5f, 50},
      {3.0f, 300}, {-0.5f, -50}, {kNan, 0}, {kInf, kMax}, {-kInf, kMin}, {1e20f, kMax}, {-1e20f, kMin},
  };
  for (const auto& [scale, percent] : cases) EXPECT_EQ(ui_scale_percent(scale), percent) << scale;

  // Steps are the nearest multiple of 5: 152.4 / 5 is 30.48, so 30 steps and 150, while 152.6 / 5
  // is 30.52, so 31 steps and 155.
  const std::pair<float, int> steps[] = {{73.0f, 75}, {201.0f, 200}, {152.4f, 150}, {152.6f, 155}, {100.0f, 100}};
  for (const auto& [value, step] : steps) EXPECT_EQ(ui_scale_step(value), step) << value;
}

TEST(SettingsWindowTexts, OnStartLabels) {
  // The stored words match by exact case, so "Project" falls back to the first label just as empty
  // or unknown text does.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"body", "Last body"}, {"project", "Last project"}, {"nothing", "Nothing"},
      {"", "Last body"},     {"Project", "Last body"},    {"garbage", "Last body"},
  };
  for (const auto& [value, label] : cases) EXPECT_EQ(on_start_label(value), label) << value;
  EXPECT_EQ(settings_tab_label(SettingsTab::General), "General");
  EXPECT_EQ(settings_tab_label(SettingsTab::Display), "Display");
  EXPECT_EQ(settings_tab_label(SettingsTab::Advanced), "Advanced");
}

// The App on the recording host with the Settings window drawn through the window table.
struct Window {
  explicit Window(testkit::HeadlessAppOptions options) : headless(with_ctx(std::move(options), ctx)) {}
  static testkit::HeadlessAppOptions with_ctx(testkit::HeadlessAppOptions options,
                                              std::shared_ptr<testkit::FakeHostCtx> ctx) {
    options.ctx = std::move(ctx);
    return options;
  }
  // The display switches are global to the process, so they go back to their defaults here;
  // otherwise high contrast from one test would colour the next.
  ~Window() { gui::set_display_switches({}); }

  // Must stay declared before `headless`: members are initialised in declaration order, and the
  // constructor hands this pointer to the App's options.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless;
  gui::testing::HeadlessWindow window{{1400.0f, 900.0f}};

  App& app() { return headless.app(); }
  void frame() {
    // Cleared first, so that `shown` lists the windows of this frame alone.
    ctx->shown.clear();
    window.frame([&] { tvl::app::show_windows(app()); });
  }
  // Looks in the rows drawn last, so the tests look a row up again after a frame instead of
  // keeping the pointer.
  const gui::WidgetRow* find(std::string_view label, std::string_view role) { return window.find(label, role); }
  bool shows_text(std::string_view text) const {
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "label" && row.value == text) return true;
    return false;
  }
  // Needs a frame drawn beforehand, as the request carries the id of a drawn row, and another
  // afterwards to take effect. A missing row ends just this helper, not the calling test.
  void request(std::string_view label, std::string_view role, gui::AccessAction action, double value = 0.0) {
    const gui::WidgetRow* row = find(label, role);
    ASSERT_NE(row, nullptr) << label;
    window.context().recorder().queue_request({row->id, action, value});
  }
  void open_tab(std::string_view label) {
    // Draws once so that the tab has a row to click; the two frames after the click let it be
    // taken and the new tab's widgets be drawn.
    frame();
    request(label, "tab", gui::AccessAction::Click);
    frame();
    frame();
  }
  // Read from disk rather than from the App, so a change that stayed in memory shows up as not
  // saved.
  Settings saved() { return load_settings_from(headless.settings_file()).settings; }
  void pointer(gui::Vec2 p, std::optional<bool> press = std::nullopt) {
    // The move comes before the button, so a press lands on the widget under `p`. Without `press`
    // the call is a plain move; either way it costs one frame.
    window.push(gui::PointerMoved{p});
    if (press) window.push(gui::PointerButtonEvent{p, gui::PointerButton::Left, *press, {}});
    frame();
  }
};

testkit::HeadlessAppOptions nothing_linked() { return testkit::no_game_options(nullptr); }

TEST(SettingsWindow, AStartWithoutBothOpensOnGeneralWithTheHint) {
  Window w(nothing_linked());
  EXPECT_TRUE(w.app().windows.settings.has_value());
  EXPECT_EQ(w.app().windows.settings->tab, SettingsTab::General);
  w.frame();
  // An assertion that stops the test, because the next line indexes the first element.
  ASSERT_EQ(w.ctx->shown.size(), 1u);
  EXPECT_EQ(w.ctx->shown[0].options.title, "Settings - Corvane");
  EXPECT_TRUE(w.shows_text("Settings"));
  EXPECT_TRUE(w.shows_text(kSetupHint));
  ASSERT_NE(w.find("Game folder", "textinput"), nullptr);
  ASSERT_NE(w.find("WolvenKit CLI", "textinput"), nullptr);
  ASSERT_NE(w.find("Check for updates on start", "checkbox"), nullptr);
  // 6 points between the hint and the grid.
  const gui::WidgetRow* field = w.find("Game folder", "textinput");
  const gui::WidgetRow* hint = nullptr;
  for (const gui::WidgetRow& row : w.window.widgets().rows)
    if (row.value == kSetupHint) hint = &row;
  ASSERT_NE(hint, nullptr);
  // The 0.01 leaves room for float rounding: a hint ending at y = 100 needs a field starting below
  // 105.99.
  EXPECT_GT(field->rect.min.y, hint->rect.max.y + 6.0f - 0.01f);
}

TEST(SettingsWindow, BothLinkedStartsClosedAndOpensWithTheGridFirst) {
  Window w(testkit::quiet_start_options());
  EXPECT_FALSE(w.app().windows.settings.has_value());
  EXPECT_FALSE(setup_hint_shown(w.app()));
  windows::open(w.app().windows.settings);
  w.frame();
  EXPECT_FALSE(w.shows_text(kSetupHint));
  EXPECT_EQ(w.find("Game folder", "textinput")->value, w.headless.game_dir()->string());
}

TEST(SettingsWindow, TabsSwitchAndAClosedWindowReopensOnGeneral) {
  Window w(nothing_linked());
  w.open_tab("Advanced");
  EXPECT_EQ(w.app().windows.settings->tab, SettingsTab::Advanced);
  EXPECT_TRUE(w.shows_text("MCP server for AI agents") || w.find("CLEAR CACHE", "button") != nullptr);
  EXPECT_EQ(w.find("Game folder", "textinput"), nullptr);
  // Plays the user closing the window from its system frame. The next frame empties the optional,
  // so opening again builds fresh state and the tab is back on General.
  w.ctx->system_closes.insert(windows::window_viewport(windows::WindowId::Settings));
  w.frame();
  EXPECT_FALSE(w.app().windows.settings.has_value());
  windows::open(w.app().windows.settings);
  EXPECT_EQ(w.app().windows.settings->tab, SettingsTab::General);
}

TEST(SettingsWindow, AccessibilityBoxesChangedTogetherSaveAndApplyOnce) {
  Window w(nothing_linked());
  w.open_tab("Display");
  // Counted after the tab is open, so restyles from start-up do not enter the comparison.
  const int restyles = w.ctx->restyles;
  // Both clicks are queued before a single frame is drawn, which is what makes one restyle, not
  // two, the expected result.
  w.request("High contrast", "checkbox", gui::AccessAction::Click);
  w.request("Colour-blind friendly status colours", "checkbox", gui::AccessAction::Click);
  w.frame();
  EXPECT_EQ(w.ctx->restyles, restyles + 1);
  EXPECT_TRUE(gui::display_switches().high_contrast);
  EXPECT_TRUE(gui::display_switches().colorblind);
  EXPECT_EQ(gui::palette().text_secondary, gui::Color::rgb(200, 212, 222));
  const Settings saved = w.saved();
  EXPECT_TRUE(saved.high_contrast);
  EXPECT_TRUE(saved.colorblind);
  EXPECT_FALSE(saved.reduce_motion);

  // The preview switch saves without applying the display settings.
  w.frame();
  w.request("Blur intimate areas", "checkbox", gui::AccessAction::Click);
  w.frame();
  EXPECT_EQ(w.ctx->restyles, restyles + 1);
  EXPECT_TRUE(w.saved().blur_intimate);
}

TEST(SettingsWindow, UiScaleAppliesOnceAtTheEndOfADragAndADoubleClickResets) {
  Window w(nothing_linked());
  w.open_tab("Display");
  const gui::WidgetRow* slider = w.find("UI scale", "slider");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->number, 100.0);
  EXPECT_EQ(slider->range, std::make_pair(75.0, 200.0));
  // A copy, because the drag below draws many frames after this row was found.
  const gui::Rect rail = slider->rect;
  const float y = (rail.min.y + rail.max.y) / 2.0f;
  const int restyles = w.ctx->restyles;

  // Press on the handle at 100 %, drag to the far right: nothing applies until the release.
  const float at_100 = rail.min.x + (rail.max.x - rail.min.x) * (25.0f / 125.0f);
  w.pointer({at_100, y});
  w.pointer({at_100, y}, true);
  for (float x = at_100; x < rail.max.x; x += 40.0f) {
    w.pointer({x, y});
    const double shown = *w.find("UI scale", "slider")->number;
    EXPECT_EQ(std::fmod(shown, 5.0), 0.0) << "the handle moves in steps of 5: " << shown;
  }
  // Goes past the end of the rail, where the value has to stop at 200 while the drag still holds
  // the slider.
  w.pointer({rail.max.x + 20.0f, y});
  EXPECT_EQ(w.ctx->zoom_value, 1.0f);
  EXPECT_EQ(w.app().settings.ui_scale, 1.0f);
  EXPECT_EQ(w.find("UI scale", "slider")->number, 200.0) << "the handle follows the pointer";
  w.pointer({rail.max.x + 20.0f, y}, false);
  EXPECT_EQ(w.ctx->zoom_value, 2.0f);
  EXPECT_EQ(w.app().settings.ui_scale, 2.0f);
  EXPECT_EQ(w.saved().ui_scale, 2.0f);
  EXPECT_EQ(w.ctx->restyles, restyles + 1);
  w.frame();
  EXPECT_EQ(w.ctx->restyles, restyles + 1);

  // A double-click on the slider resets it to 100 %.
  const gui::Rect now = w.find("UI scale", "slider")->rect;
  // Measured again after the scale changed, and just inside the right end, close to where the
  // handle rests at 200 %.
  const gui::Vec2 p{now.max.x - 2.0f, (now.min.y + now.max.y) / 2.0f};
  w.pointer(p);
  w.pointer(p, true);
  w.pointer(p, false);
  w.pointer(p, true);
  w.pointer(p, false);
  EXPECT_EQ(w.app().settings.ui_scale, 1.0f);
  EXPECT_EQ(w.ctx->zoom_value, 1.0f);
  EXPECT_EQ(w.saved().ui_scale, 1.0f);

  // A value set without a drag (an agent's set-value) applies at once, in steps of 5.
  w.frame();
  // 151 snaps to 150, which is stored as 1.5.
  w.request("UI scale", "slider", gui::AccessAction::SetValue, 151.0);
  w.frame();
  EXPECT_EQ(w.app().settings.ui_scale, 1.5f);
  EXPECT_EQ(w.ctx->zoom_value, 1.5f);
}

TEST(SettingsWindow, DoubleClickAt100ChangesAndSavesNothing) {
  Window w(nothing_linked());
  w.open_tab("Display");
  // With the file gone, its mere existence at the end would prove a save.
  fs::remove(w.headless.settings_file());
  const gui::Rect rail = w.find("UI scale", "slider")->rect;
  const gui::Vec2 p{rail.min.x + (rail.max.x - rail.min.x) * (25.0f / 125.0f), (rail.min.y + rail.max.y) / 2.0f};
  const int restyles = w.ctx->restyles;
  for (bool press : {true, false, true, false}) w.pointer(p, press);
  EXPECT_EQ(w.app().settings.ui_scale, 1.0f);
  EXPECT_EQ(w.ctx->restyles, restyles);
  EXPECT_FALSE(fs::exists(w.headless.settings_file()));
}

TEST(SettingsWindow, GarmentColourIsSavedOnlyOnceThePointerIsLetGo) {
  Window w(nothing_linked());
  // Any colour other than the default, since Reset is disabled while the default is set, as the
  // last check of this test shows.
  w.app().settings.garment_color = {1, 2, 3};
  w.open_tab("Display");
  const gui::ViewportId settings_window = windows::window_viewport(windows::WindowId::Settings);
  ASSERT_TRUE(w.find("Reset", "button")->enabled);
  fs::remove(w.headless.settings_file());
  // The button is reported as held before the click is handled, so the colour changes as if in
  // mid-drag: live at once, marked unsaved, and kept off the disk until release.
  w.ctx->hold_button(settings_window, true);
  w.request("Reset", "button", gui::AccessAction::Click);
  w.frame();
  EXPECT_EQ(w.app().settings.garment_color, (Rgb8{168, 41, 61}));
  EXPECT_TRUE(w.app().settings_form.garment_color_unsaved);
  w.frame();
  EXPECT_FALSE(fs::exists(w.headless.settings_file()));
  w.ctx->hold_button(settings_window, false);
  w.frame();
  EXPECT_FALSE(w.app().settings_form.garment_color_unsaved);
  EXPECT_EQ(w.saved().garment_color, (Rgb8{168, 41, 61}));
  EXPECT_FALSE(w.find("Reset", "button")->enabled);
}

TEST(SettingsWindow, OnStartShowsLastBodyForOtherTextsAndKeepsThem) {
  Window w(nothing_linked());
  w.app().settings.on_start = "garbage";
  w.frame();
  const gui::WidgetRow* list = nullptr;
  for (const gui::WidgetRow& row : w.window.widgets().rows)
    if (row.role == "combobox") list = &row;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->value, "Last body");
  EXPECT_EQ(list->rect.max.x - list->rect.min.x, 160.0f);
  // A second frame, to show that drawing the fallback label does not write it back over the stored
  // text.
  w.frame();
  EXPECT_EQ(w.app().settings.on_start, "garbage");
}

}  // namespace tvl::app::settings::settings_window_test
