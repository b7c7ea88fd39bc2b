/*
 * Checks what the side panel draws, what it writes to the App and when Escape closes the build
 * pane over it. Three rules are tested first from tables, without drawing. The other tests use
 * PanelWindow: they set App state or push input, run frames, then look at the App and at the
 * widget rows recorded by the last frame. Those rows describe only what was drawn, so a frame has
 * to come between a change and the look at its result.
 */
#include "app/shell/main_window/side_panel.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/app.h"
#include "app/bodies/body_values.h"
#include "app/bodies/include_ticks.h"
#include "app/bodies/slider_sets.h"
#include "app/build/build_pane.h"
#include "app/shell/frame.h"
#include "app/kit/settings/user_folders.h"
#include "app/wardrobe/garment_preview.h"
#include "gui/panels.h"
#include "red4/shared_types.h"
#include "tests/gui/headless.h"
#include "tests/gui/switches_guard.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"

namespace tvl::app::main_window::side_panel_test {

// [SECTION] Rules

TEST(EscapeRule, ClosesThePaneOnlyWhenNothingElseWantsTheKeyNowOrInTheLastFrame) {
  // The facts under which Escape closes the pane. Each row after the first changes one of them, so
  // a failing row points at a single rule.
  const EscapeFacts plain{.pane_open = true, .escape_pressed = true};
  struct Case {
    const char* rule;
    void (*change)(EscapeFacts&);
    bool closes;
  };
  const Case cases[] = {
      {"open pane, Escape, nothing else", [](EscapeFacts&) {}, true},
      {"the pane is closed already", [](EscapeFacts& f) { f.pane_open = false; }, false},
      {"no Escape this frame", [](EscapeFacts& f) { f.escape_pressed = false; }, false},
      {"a task is busy", [](EscapeFacts& f) { f.busy = true; }, false},
      {"a text field has the keyboard", [](EscapeFacts& f) { f.text_field = true; }, false},
      {"a widget holds the keyboard", [](EscapeFacts& f) { f.widget_focus = true; }, false},
      {"a pop-up or menu is open", [](EscapeFacts& f) { f.popup_open = true; }, false},
      {"one was open in the last frame", [](EscapeFacts& f) { f.taken_last_frame = true; }, false},
  };
  for (const Case& c : cases) {
    // A copy for each row, so that one row's change does not carry over into the next.
    EscapeFacts facts = plain;
    c.change(facts);
    EXPECT_EQ(escape_closes_pane(facts), c.closes) << c.rule;
  }
}

TEST(CoveringPane, OnlyAnOpenPaneWhoseSlideIsDoneCoversThePanel) {
  struct Case {
    const char* rule;
    build::BuildPaneState pane;
    bool covers;
  };
  // A progress of 1.0 means the slide has ended, whichever way it went, so it does not decide
  // alone: open at 1.0 covers the panel, closed at 1.0 does not. Open at 0.5 leaves part of the
  // panel in view, which must still be drawn.
  const Case cases[] = {
      {"closed at start", {}, false},
      {"opening", {.open = true, .start = 0.0F, .progress = 0.5F}, false},
      {"open", {.open = true, .start = 0.0F, .progress = 1.0F}, true},
      {"closing", {.open = false, .start = 1.0F, .progress = 0.2F}, false},
      {"closed after a slide", {.open = false, .start = 1.0F, .progress = 1.0F}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(pane_covers_panel(c.pane), c.covers) << c.rule;
}

TEST(SyncVariantsBox, ShowsForFemaleVsGameBodiesAndNeverForAnImportedBody) {
  // The rows pick bodies by index and so depend on the table's order: 0 to 2 are female V's, 3 is
  // male V and 5 an NPC. A reordered table would still compile but test other bodies.
  const auto& bodies = red4::GAME_BODIES;
  struct Case {
    const char* rule;
    std::optional<BodyEntry> loaded;
    bool shows;
  };
  auto game = [](const red4::GameBody& body) {
    return BodyEntry{std::string(body.label), std::string(body.depot_path), std::nullopt};
  };
  // The last row has the same depot path as the first row that shows the box; the `imported` root
  // alone turns the answer round.
  const Case cases[] = {
      {"no body", std::nullopt, false},
      {"female V's plain body", game(bodies[0]), true},
      {"her big-breast body", game(bodies[1]), true},
      {"her small-breast body", game(bodies[2]), true},
      {"male V", game(bodies[3]), false},
      {"an NPC woman with a big-breast body", game(bodies[5]), false},
      {"an imported body replacing her plain body",
       BodyEntry{"Curvy", std::string(bodies[0].depot_path), std::filesystem::path("/data/imported/curvy")}, false},
  };
  for (const Case& c : cases) {
    App app;
    if (c.loaded) app.shaping.loaded.emplace().entry = *c.loaded;
    EXPECT_EQ(shows_sync_variants(app), c.shows) << c.rule;
  }
}

// [SECTION] Drawing

gui::KeyEvent escape_key(bool pressed) { return {gui::Key::Escape, pressed, false, {}}; }

// The sample game with no start body, its bodies read from a warm cache (what these tests check
// is the panel, not a body's first extraction).
testkit::HeadlessAppOptions warm_quiet_start() {
  testkit::HeadlessAppOptions options = testkit::quiet_start_options();
  options.warm_cache = true;
  return options;
}

// The side panel as the main window lays it out, over an App without a game, in a headless
// window; `before` draws what the test needs in front of the panel (a pop-up, say).
struct PanelWindow {
  // Without a game unless `options` say otherwise; the host handle is the recording fake.
  explicit PanelWindow(std::optional<testkit::HeadlessAppOptions> options = std::nullopt)
      : headless(with_ctx(std::move(options), ctx)) {}
  // Static because the constructor calls it while `headless` is still to be built. The host
  // replaces any `ctx` already in the given options, so that the repaints a test reads are those
  // of its own App.
  static testkit::HeadlessAppOptions with_ctx(std::optional<testkit::HeadlessAppOptions> options,
                                              std::shared_ptr<testkit::FakeHostCtx> host) {
    if (!options) return testkit::no_game_options(std::move(host));
    options->ctx = std::move(host);
    return std::move(*options);
  }

  // Must stay above `headless`, whose initializer passes this pointer on; declared later, it would
  // be read before it was built.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless;
  gui::testing::HeadlessWindow window{{1000.0F, 760.0F}};
  std::function<void()> before;

  App& app() { return headless.app(); }
  // `before` runs first, so a pop-up it opens or closes is already in its new state when the panel
  // decides about Escape in the same frame.
  void draw() {
    if (before) before();
    gui::PanelLayout layout;
    layout.side(kSlidersPanel, gui::SideOfWindow::Right, gui::SidePanelWidth{}, sliders_panel_frame(),
                [this] { show_side_panel(app()); });
  }
  void frame() { window.frame([this] { draw(); }); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Escape pressed in one frame and let go in the next.
  void escape() {
    // The release gets a frame of its own, so that the next call is a new press and not a key
    // still held down.
    window.push(escape_key(true));
    frame();
    window.push(escape_key(false));
    frame();
  }
  // Aims at the middle of the row as the last frame drew it, so a frame must have been drawn
  // before. A failed ASSERT leaves only this function; the calling test goes on.
  void click(std::string_view label, std::string_view role) {
    const gui::WidgetRow* row = find(label, role);
    ASSERT_NE(row, nullptr) << label;
    window.click(row->rect.center(), [this] { draw(); });
  }
  // Null means the last frame drew no such widget, which tests use to prove that something is
  // hidden. Look a row up again after drawing; do not keep the pointer across frames.
  const gui::WidgetRow* find(std::string_view label, std::string_view role = {}) const {
    return window.find(label, role);
  }
  // True when a row of the last frame shows `value` (a label's text).
  bool shows(std::string_view value) const {
    // The whole text has to match; a part of a longer label does not count.
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.value == value) return true;
    return false;
  }
  void open_pane() {
    build::open_build_pane(app());
    // Enough frames for the slide to end. The assert below catches a slide that has become longer,
    // which would otherwise make later checks run on a half-open pane.
    frames(30);
    ASSERT_TRUE(pane_covers_panel(app().build.pane));
  }
};

TEST(SidePanelEscape, ClosesTheOpenPaneAndNotWhileATaskIsBusy) {
  PanelWindow w;
  w.open_pane();
  // The same pane and key are tried with and without the task, so the task alone accounts for the
  // difference.
  w.app().tasks.busy = "Building...";
  w.escape();
  EXPECT_TRUE(w.app().build.pane.open) << "busy";
  w.app().tasks.busy.reset();
  // Drops the requests made while opening, so that the count below can only come from the Escape
  // that closes the pane.
  w.ctx->clear_repaints();
  w.escape();
  EXPECT_FALSE(w.app().build.pane.open);
  EXPECT_GE(w.ctx->repaints, 1);
  // Escape on a closed pane changes nothing
  w.frames(30);
  w.escape();
  EXPECT_FALSE(w.app().build.pane.open);
  // The thirty frames before this Escape let the closing slide run out, so the fraction is at rest
  // at 0, and a pane that reopened would show here.
  EXPECT_FLOAT_EQ(build::pane_visible_fraction(w.app().build.pane), 0.0F);
}

TEST(SidePanelEscape, APopUpKeepsEscapeNowAndInTheFrameAfterItClosed) {
  PanelWindow w;
  w.open_pane();
  bool popup = true;
  // Takes `popup` by reference, so the test can flip it between frames and the next frame acts on
  // it.
  w.before = [&] {
    if (popup) {
      // Opened only when not open yet, because ImGui would otherwise be asked to reopen it in each
      // frame.
      if (!ImGui::IsPopupOpen("probe")) ImGui::OpenPopup("probe");
      if (ImGui::BeginPopup("probe")) {
        ImGui::TextUnformatted("a pop-up");
        ImGui::EndPopup();
      }
    } else if (ImGui::BeginPopup("probe")) {
      // ImGui closes the pop-up whose BeginPopup scope is current, so this has to be called
      // between BeginPopup and EndPopup.
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
  };
  // Draws the pop-up once before the key arrives, so that it is already open when Escape is
  // pressed.
  w.frame();
  w.escape();
  EXPECT_TRUE(w.app().build.pane.open) << "while the pop-up is open";

  // the pop-up closes in the frame Escape arrives: the last frame still had it
  popup = false;
  w.window.push(escape_key(true));
  w.frame();
  // Shows that the pop-up is gone by now, so it is the memory of the last frame that kept the pane
  // open.
  EXPECT_FALSE(ImGui::IsPopupOpen("probe", ImGuiPopupFlags_AnyPopupId));
  EXPECT_TRUE(w.app().build.pane.open) << "in the frame after the pop-up";
  // The release frame is also the first full frame without a pop-up, which is what lets the next
  // Escape through.
  w.window.push(escape_key(false));
  w.frame();

  w.escape();
  EXPECT_FALSE(w.app().build.pane.open) << "once nothing had the keyboard in the last frame";
}

TEST(SidePanelEscape, ATextFieldWithTheKeyboardKeepsEscape) {
  PanelWindow w;
  w.open_pane();
  w.click("Mod name", "textinput");
  w.frame();
  // Without this the test could pass for the wrong reason, with a click that missed the field and
  // some other rule keeping the pane open.
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  // the field takes this Escape to let go; the pane stays
  w.escape();
  EXPECT_TRUE(w.app().build.pane.open);
  // One more frame without the field active, as a keyboard user seen in the last frame still
  // blocks Escape.
  w.frame();
  w.escape();
  EXPECT_FALSE(w.app().build.pane.open);
}

TEST(SidePanelCover, WhileThePaneCoversThePanelTheTabsTabBarAndBuildBarAreNotDrawn) {
  gui::testing::SwitchesGuard switches;
  PanelWindow w;
  w.frame();
  ASSERT_NE(w.find("Body", "tab"), nullptr);
  ASSERT_NE(w.find("BUILD", "button"), nullptr);

  // sliding up: the panel is still drawn under the pane
  build::open_build_pane(w.app());
  // A single frame starts the slide but does not finish it, so the widgets of the panel and of the
  // pane are both found.
  w.frame();
  ASSERT_FALSE(pane_covers_panel(w.app().build.pane));
  EXPECT_NE(w.find("Wardrobe", "tab"), nullptr);
  EXPECT_NE(w.find("BUILD", "button"), nullptr);
  EXPECT_NE(w.find("Close (Esc)", "button"), nullptr) << "the pane's top has risen";

  // The tab that fills the garment rows is selected, so the empty list below shows that no row
  // outlives the tab once the pane covers it.
  w.app().main_window.side_tab = SideTab::Wardrobe;
  w.app().wardrobe.tab_rows = {"a garment row"};
  w.frames(30);
  ASSERT_TRUE(pane_covers_panel(w.app().build.pane));
  for (std::string_view tab : {"Body", "Wardrobe", "Physics", "Inspector"}) EXPECT_EQ(w.find(tab, "tab"), nullptr) << tab;
  EXPECT_EQ(w.find("BUILD", "button"), nullptr);
  EXPECT_TRUE(w.app().wardrobe.tab_rows.empty());
  EXPECT_NE(w.find("Close build pane", "button"), nullptr);

  // with reduced motion the pane goes at once and the panel is back in the same frame
  gui::set_display_switches({.reduce_motion = true});
  build::close_build_pane(w.app());
  w.frame();
  EXPECT_EQ(w.find("Close build pane", "button"), nullptr);
  EXPECT_NE(w.find("Wardrobe", "tab"), nullptr);
  EXPECT_NE(w.find("BUILD", "button"), nullptr);
}

TEST(SidePanelTabs, AClickedTabIsShownAndAsksForTheBodysLookAgain) {
  PanelWindow w;
  w.frame();
  const gui::WidgetRow* body = w.find("Body", "tab");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->toggled, true);
  // Requests from the first frame are dropped, so the count below belongs to the click.
  w.ctx->clear_repaints();
  w.click("Physics", "tab");
  EXPECT_EQ(w.app().main_window.side_tab, SideTab::Physics);
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(w.app()));
  EXPECT_GE(w.ctx->repaints, 1);
  // The rows are a record of the last drawing, so the new tab is drawn once more before its
  // toggled state is read.
  w.frame();
  EXPECT_EQ(w.find("Physics", "tab")->toggled, true);
  EXPECT_TRUE(w.shows("Load a body to set its physics.")) << "the Physics tab draws without a body";
}

TEST(SidePanelTabs, EachTabDrawsItsContentsAndTheWardrobeRowsOnlyUnderItsTab) {
  PanelWindow w;
  struct Case {
    SideTab tab;
    std::string_view shows;  // a label value the tab draws without a body, empty for none
  };
  const Case cases[] = {
      {SideTab::Wardrobe, "Load a body to set its wardrobe."},
      {SideTab::Physics, "Load a body to set its physics."},
      {SideTab::Inspector, ""},
      {SideTab::Body, ""},
  };
  for (const Case& c : cases) {
    w.app().main_window.side_tab = c.tab;
    // A stale row is planted before each frame, since the list would already be empty from the
    // turn before and the check below would prove nothing.
    w.app().wardrobe.tab_rows = {"a garment row"};
    w.frame();
    if (!c.shows.empty()) {
      EXPECT_TRUE(w.shows(c.shows)) << c.shows;
    }
    // no body: no tab but the Wardrobe's keeps rows, and the Wardrobe's empties them itself
    EXPECT_TRUE(w.app().wardrobe.tab_rows.empty()) << side_tab_name(c.tab);
  }
}

TEST(SidePanelWardrobeTab, TheFitNoteIsSetAnewEachFrameBeforeTheTabDraws) {
  PanelWindow w;
  App& app = w.app();
  app.main_window.side_tab = SideTab::Wardrobe;
  app.shaping.loaded.emplace().entry =
      BodyEntry{"Player body (feminine, big breasts)", std::string(red4::GAME_BODIES[1].depot_path), std::nullopt};
  // The loaded body is the big-breast one. With the fit at Default, preview and mod differ and a
  // note appears; with Big they agree, and the old note must go without anyone clearing it.
  app.wardrobe.live_refit_wardrobe = true;
  app.wardrobe.live_wardrobe_fit = project::WardrobeFit::Default;
  w.frame();
  EXPECT_EQ(app.wardrobe.fit_note, "Previewing the big-breast body; the mod fits the default body.");
  app.wardrobe.live_wardrobe_fit = project::WardrobeFit::Big;
  w.frame();
  EXPECT_EQ(app.wardrobe.fit_note, std::nullopt);
}

TEST(SidePanelBodyTab, TheSyncBoxIsSavedAndNeverShownForAnImportedBody) {
  PanelWindow w;
  w.app().shaping.loaded.emplace().entry =
      BodyEntry{"Player body (feminine)", std::string(red4::GAME_BODIES[0].depot_path), std::nullopt};
  w.frame();
  const gui::WidgetRow* box = w.find("Sync breast-size variants", "checkbox");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->toggled, false);
  w.click("Sync breast-size variants", "checkbox");
  EXPECT_TRUE(w.app().settings.sync_body);
  // Read back from disk with no save call in the test, so the click itself must have written the
  // settings.
  std::ifstream saved(w.headless.settings_file());
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("sync_body = true"), std::string::npos) << text;

  // Only the `imported` root changes; the depot path stays female V's, so the box must go because
  // of the import alone.
  w.app().shaping.loaded->entry.imported = std::filesystem::path("/data/imported/curvy");
  w.frame();
  EXPECT_EQ(w.find("Sync breast-size variants", "checkbox"), nullptr);
  EXPECT_TRUE(w.shows("No configurations target this body."));
}

TEST(SidePanelBodyTab, WhileABodyLoadsTheTabSaysSoAndIsDisabled) {
  PanelWindow w;
  // The body stays loaded while the flag is set, so the box is still drawn and can be checked as
  // disabled, not hidden.
  w.app().body_list.loading = true;
  w.app().shaping.loaded.emplace().entry =
      BodyEntry{"Player body (feminine)", std::string(red4::GAME_BODIES[0].depot_path), std::nullopt};
  w.frame();
  EXPECT_TRUE(w.shows("Loading the body..."));
  const gui::WidgetRow* box = w.find("Sync breast-size variants", "checkbox");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->enabled);
}

TEST(SidePanelBodyTab, AMovedSliderTicksTheBodyAndReshapesIt) {
  PanelWindow w(warm_quiet_start());
  App& app = w.app();
  const auto loaded = w.headless.load_body_with_sample_set(0, {testkit::cached_sample_game({}).slider_sets});
  ASSERT_TRUE(loaded) << loaded.error();
  const BodyEntry body = app.body_list.entries[0];
  ASSERT_FALSE(bodies::is_included(app, body));
  w.frame();
  EXPECT_TRUE(w.shows("Sliders"));
  const gui::WidgetRow* slider = nullptr;
  // Takes the first slider that reports a number; the null test in the condition stops later ones
  // from replacing it.
  for (const gui::WidgetRow& row : w.window.widgets().rows)
    if (row.role == "slider" && row.number && slider == nullptr) slider = &row;
  ASSERT_NE(slider, nullptr);
  const uint64_t revision = app.shaping.revision;
  // Marks the garments as fitted to the present state, so no refit is due yet. Without this the
  // last check could pass before the slider had moved.
  app.garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(app);

  // Sets the value through the widget's id, so the test does not depend on where the slider lies
  // or how far a drag would move it.
  w.window.push(gui::AccessRequest{slider->id, gui::AccessAction::SetValue, 0.5});
  w.frames(2);
  EXPECT_GT(app.shaping.revision, revision);
  EXPECT_TRUE(bodies::body_has_moved_sliders(app));
  EXPECT_TRUE(bodies::is_included(app, body)) << "a moved body ticks itself";
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));
}

TEST(SidePanelBodyTab, ReloadingTheSlidersSetsKeepsTheSetAndPutsTheSlidersBack) {
  PanelWindow w(warm_quiet_start());
  App& app = w.app();
  // the sets where a reload reads them: the user's own folder
  const std::optional<settings::PerUserFolders> folders = settings::per_user_folders();
  ASSERT_TRUE(folders);
  // The body is then loaded from this same folder, so the reload finds the files that the selected
  // set came from.
  const std::filesystem::path configs = folders->config / "configs";
  std::filesystem::create_directories(configs);
  for (const auto& file : std::filesystem::directory_iterator(testkit::cached_sample_game({}).slider_sets))
    std::filesystem::copy_file(file.path(), configs / file.path().filename());
  const auto loaded = w.headless.load_body_with_sample_set(0, {configs});
  ASSERT_TRUE(loaded) << loaded.error();
  // Copied before the reload, which may rebuild the list; the set is recognised afterwards by its
  // file, as its index could have changed.
  const std::filesystem::path set_file = app.shaping.slider_sets[*app.shaping.selected_slider_set].path;
  // The slider has to be off its default first, or the check that the reload puts it back would
  // prove nothing.
  ASSERT_TRUE(bodies::set_slider_value(app.shaping, testkit::kSampleChestSlider, 0.5F));
  w.frame();
  const gui::WidgetRow* combo = nullptr;
  for (const gui::WidgetRow& row : w.window.widgets().rows)
    if (row.role == "combobox") combo = &row;
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->value, std::string(testkit::kSampleSliderSetName));

  w.click("Reload the slider sets from disk and reset the sliders to their defaults", "button");
  // Stops the test if the reload lost the selection, since the next line reads the index through
  // the optional.
  ASSERT_TRUE(app.shaping.selected_slider_set);
  EXPECT_TRUE(bodies::same_slider_set_file(app.shaping.slider_sets[*app.shaping.selected_slider_set].path, set_file));
  EXPECT_FALSE(bodies::body_has_moved_sliders(app)) << "the sliders are back at their defaults";
  EXPECT_TRUE(w.shows("Sliders"));
}

}  // namespace tvl::app::main_window::side_panel_test
