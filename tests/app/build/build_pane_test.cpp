/*
 * Checks the build pane at three levels: the slide arithmetic on a bare BuildPaneState, the pure
 * functions that choose texts, and the drawn pane in a headless ImGui window. The slide tests call
 * begin_pane_open or begin_pane_close, then advance_pane_slide per frame, and read
 * pane_visible_fraction. The drawing tests share PaneWindow, which couples an App without a game
 * to a window and looks up widgets in the rows recorded by the last frame. The closing flow test
 * uses a sample game with mods and follows a click on DEPLOY MOD through the job pump to the
 * conflict prompt and its cancellation.
 */
#include "app/build/build_pane.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/bodies/body_load.h"
#include "app/bodies/include_ticks.h"
#include "app/bodies/slider_sets.h"
#include "app/build/build_result.h"
#include "app/build/deploy.h"
#include "app/base/jobs.h"
#include "app/base/status_row.h"
#include "app/shell/job_pump.h"
#include "app/base/status.h"
#include "app/wardrobe/listing.h"
#include "gui/palette.h"
#include "tests/gui/headless.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"

namespace tvl::app::build::build_pane_test {

// Tolerance for values built up over several frames, where float steps add rounding. Results that
// should land on an end value are compared with EXPECT_FLOAT_EQ instead.
constexpr float kEps = 1e-5F;


// [SECTION] Slide

TEST(PaneSlide, ACloseHalfwayThroughTheOpeningStartsWhereItHadGot) {
  BuildPaneState pane;
  EXPECT_FLOAT_EQ(pane_visible_fraction(pane), 0.0F);
  ASSERT_TRUE(begin_pane_open(pane));
  // 0.11 s in two frames (one frame advances at most 0.1 s)
  EXPECT_TRUE(advance_pane_slide(pane, 0.055F, false));
  EXPECT_TRUE(advance_pane_slide(pane, 0.055F, false));
  EXPECT_NEAR(pane.progress, 0.5F, kEps);
  ASSERT_TRUE(begin_pane_close(pane));
  EXPECT_NEAR(pane.start, 0.875F, kEps);
  EXPECT_NEAR(pane_visible_fraction(pane), 0.875F, kEps);
  // two full steps and a bit end the close at 0
  EXPECT_TRUE(advance_pane_slide(pane, 0.1F, false));
  EXPECT_TRUE(advance_pane_slide(pane, 0.1F, false));
  EXPECT_FALSE(advance_pane_slide(pane, 0.1F, false));
  EXPECT_FLOAT_EQ(pane_visible_fraction(pane), 0.0F);
}

TEST(PaneSlide, FrameStepsAreClampedAndReducedMotionJumps) {
  struct Case {
    const char* name;
    float frame_seconds;
    bool reduce_motion;
    float progress;
    bool moving;
  };
  // Expected progress is the clamped frame time divided by the 0.22 s duration, so the 1 s hitch
  // gives 0.1 / 0.22, about 0.455. The negative step still reports movement, because the slide has
  // begun and has not reached its end.
  const Case cases[] = {
      {"a 1 s hitch advances 0.1 s of the slide", 1.0F, false, 0.1F / 0.22F, true},
      {"a frame of 1/60 s", 1.0F / 60.0F, false, (1.0F / 60.0F) / 0.22F, true},
      {"a negative step advances nothing", -0.5F, false, 0.0F, true},
      {"reduced motion ends the slide at once", 0.001F, true, 1.0F, false},
  };
  for (const Case& c : cases) {
    BuildPaneState pane;
    begin_pane_open(pane);
    EXPECT_EQ(advance_pane_slide(pane, c.frame_seconds, c.reduce_motion), c.moving) << c.name;
    EXPECT_NEAR(pane.progress, c.progress, kEps) << c.name;
  }
}

TEST(PaneSlide, OpenAndCloseAreIdempotentAndAReversalNeverJumps) {
  BuildPaneState pane;
  // Closing a pane that is already closed returns false and leaves start and progress at 0, so no
  // slide is set off.
  EXPECT_FALSE(begin_pane_close(pane));
  EXPECT_FALSE(pane.open);
  EXPECT_EQ(pane.start, 0.0F);
  EXPECT_EQ(pane.progress, 0.0F);
  begin_pane_open(pane);
  advance_pane_slide(pane, 0.05F, false);
  // A copy of the state in mid-slide. The second open must leave start and progress exactly as
  // they are, which is why the comparisons below use no tolerance; restarting the slide would show
  // as a jump.
  const BuildPaneState opening = pane;
  EXPECT_FALSE(begin_pane_open(pane));
  EXPECT_TRUE(pane.open);
  EXPECT_EQ(pane.start, opening.start);
  EXPECT_EQ(pane.progress, opening.progress);
  // Turns the slide round five times, beginning with a close, and lets 0.03 s pass between turns.
  // Each turn happens part of the way through, so the visible fraction just before and just after
  // it has to agree.
  for (int i = 0; i < 5; ++i) {
    const float before = pane_visible_fraction(pane);
    if (pane.open) begin_pane_close(pane);
    else begin_pane_open(pane);
    EXPECT_NEAR(pane_visible_fraction(pane), before, kEps) << i;
    advance_pane_slide(pane, 0.03F, false);
  }
}

TEST(PaneSlide, ThePaneRisesFromThePanelsBottomEdge) {
  const gui::Rect panel{{1000.0F, 64.0F}, {1400.0F, 860.0F}};
  // Fully open, the pane reaches 12 points past the panel at the top, right and bottom, but 11 on
  // the left: 1000 becomes 989, while 1400 becomes 1412.
  const gui::Rect full = build_pane_rect(panel, 1.0F);
  EXPECT_EQ(full, (gui::Rect{{989.0F, 52.0F}, {1412.0F, 872.0F}}));
  const gui::Rect half = build_pane_rect(panel, 0.5F);
  // The slide moves the rectangle without shrinking it. Full height is 872 - 52 = 820, so at half
  // visibility the top sits 410 lower, and at 0 it lies on the pane's own bottom edge, 872.
  EXPECT_FLOAT_EQ(half.min.y, 52.0F + 410.0F);
  EXPECT_FLOAT_EQ(half.height(), full.height());
  EXPECT_FLOAT_EQ(build_pane_rect(panel, 0.0F).min.y, full.max.y);
}

TEST(PaneSlide, OpenAndCloseOnTheAppAskForARepaint) {
  // The test keeps its own share of the host context, so it can read the repaint counter that the
  // App's requests raise.
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  App& app = headless.app();
  open_build_pane(app);
  EXPECT_TRUE(app.build.pane.open);
  close_build_pane(app);
  EXPECT_FALSE(app.build.pane.open);
  // A lower bound, one request for the open and one for the close; further requests from the App
  // do not fail the test.
  EXPECT_GE(ctx->repaints, 2);
}

// [SECTION] Texts

TEST(PrimaryButton, TheFirstReasonThatHoldsIsTheHover) {
  // The baseline in which nothing stands in the way. The cases below change a copy of it, so each
  // one shows the effect of the facts it names.
  const PrimaryButtonFacts ready{.game = true, .cli = true, .body_loaded = true, .slider_set = true,
                                 .garments_listed = true};
  constexpr std::string_view kNeeds = "Needs the game folder, WolvenKit CLI, a body and a configuration";
  constexpr std::string_view kWaiting = "Waiting for the garments to be listed";
  const std::string nothing =
      "Nothing to build: no body is ticked. Tick the bodies to build in Body > Manage Bodies (a body ticks itself "
      "when you first move one of its sliders).";
  struct Case {
    const char* name;
    PrimaryButtonFacts facts;
    PrimaryButtonLook look;
  };
  // Takes `ready` by copy, applies the change and returns the result. A lambda that assigns a
  // braced list replaces the whole struct, so facts left out of the list become false rather than
  // keeping their `ready` value.
  auto with = [&](auto change) {
    PrimaryButtonFacts facts = ready;
    change(facts);
    return facts;
  };
  // Together the cases fix the order of reasons: a running listing, a busy task, missing needs,
  // garments not listed, nothing ticked. Missing needs are joined into one sentence with commas
  // and a final "and". On the export tab the game folder is still required, and only the label and
  // the ready hover differ.
  const Case cases[] = {
      {"ready to deploy", ready, {"Deploy Mod", true, "Pack the mod and install it into the game"}},
      {"ready to export", with([](auto& f) { f.export_tab = true; }),
       {"Export...", true, "Pack the mod and choose where to save it"}},
      {"a listing wins over everything",
       with([](auto& f) { f = {.listing_running = true, .busy = true, .nothing_ticked = true}; }),
       {"Deploy Mod", false, std::string(kWaiting)}},
      {"a running build is the reason, though all is there", with([](auto& f) { f.busy = true; }),
       {"Deploy Mod", false, "Wait for the current task to finish"}},
      {"a running build wins over what is missing", with([](auto& f) { f.busy = true; f.game = false; }),
       {"Deploy Mod", false, "Wait for the current task to finish"}},
      {"nothing there", with([](auto& f) { f = {}; }), {"Deploy Mod", false, std::string(kNeeds)}},
      {"export tab without a game folder", with([](auto& f) { f.export_tab = true; f.game = false; }),
       {"Export...", false, "Needs the game folder"}},
      {"no CLI", with([](auto& f) { f.cli = false; }), {"Deploy Mod", false, "Needs WolvenKit CLI"}},
      {"no body", with([](auto& f) { f.body_loaded = false; }), {"Deploy Mod", false, "Needs a body"}},
      {"no slider set", with([](auto& f) { f.slider_set = false; }), {"Deploy Mod", false, "Needs a configuration"}},
      {"no body and no slider set", with([](auto& f) { f.body_loaded = false; f.slider_set = false; }),
       {"Deploy Mod", false, "Needs a body and a configuration"}},
      {"garments not listed", with([](auto& f) { f.garments_listed = false; }),
       {"Deploy Mod", false, std::string(kWaiting)}},
      {"needs wins over nothing ticked", with([](auto& f) { f.body_loaded = false; f.nothing_ticked = true; }),
       {"Deploy Mod", false, "Needs a body"}},
      {"nothing ticked", with([](auto& f) { f.nothing_ticked = true; }), {"Deploy Mod", false, nothing}},
  };
  for (const Case& c : cases) EXPECT_EQ(primary_button_look(c.facts), c.look) << c.name;
}

TEST(BuildPaneTexts, CloseHoverAndBuildBarSummary) {
  EXPECT_EQ(close_button_hover(false), "Close the build pane (Esc)");
  EXPECT_EQ(close_button_hover(true), "Close the build pane; the build goes on, and the status line reports it");
  struct Case {
    std::string_view name;
    OutputTab tab;
    red4::ModLayout layout;
    std::string summary;
  };
  // The name is trimmed at both ends, while inner spaces stay. The export tab leaves the layout
  // out of the summary, and an empty name keeps the separator with its leading space.
  const Case cases[] = {
      {"  corvane-mod  ", OutputTab::Deploy, red4::ModLayout::Redmod, "corvane-mod · REDmod"},
      {"corvane-mod", OutputTab::Deploy, red4::ModLayout::Archive, "corvane-mod · archive/pc/mod"},
      {"\tmy body\n", OutputTab::Export, red4::ModLayout::Redmod, "my body · export"},
      {"", OutputTab::Deploy, red4::ModLayout::Archive, " · archive/pc/mod"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_bar_summary(c.name, c.tab, c.layout), c.summary) << c.name;
}

// [SECTION] Drawing

// The pane and the build bar over a fixture App without a game, in a headless window: the bar
// in a strip at the foot of the side panel, the pane sliding over the panel.
struct PaneWindow {
  // Members are initialised in declaration order, so `ctx` exists before `headless` takes it, and
  // `window` is sized from the parameter because `width` is not set yet at that point.
  explicit PaneWindow(float panel_width = 380.0F) : window({400.0F + panel_width, 800.0F}), width(panel_width) {}

  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  gui::testing::HeadlessWindow window;
  float width;

  App& app() { return headless.app(); }
  // The side panel starts at x = 400 and is inset by 12 points on both sides. With the default
  // width of 380 it spans 412 to 768, which is the 356 points draw() gives the bar as item width.
  gui::Rect panel() const { return {{412.0F, 40.0F}, {400.0F + width - 12.0F, 700.0F}}; }
  void draw() {
    ImGui::SetCursorScreenPos(ImVec2(panel().min.x, 720.0F));
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width - 24.0F);
    show_build_bar(app());
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    // Drawn after the bar, with a fixed step of 1/60 s per frame. A 0.22 s slide therefore needs
    // 14 frames, and the 30 frames the tests run leave room to spare.
    show_build_pane_layer(app(), panel(), 1.0F / 60.0F);
  }
  void frame() { window.frame([&] { draw(); }); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  void click(const gui::WidgetRow& row) { window.click(row.rect.center(), [&] { draw(); }); }
  const gui::WidgetRow* find(std::string_view label, std::string_view role = {}) const { return window.find(label, role); }
  // Compares the whole value, so a status line has to be asked for with its "> " or "! " prefix.
  bool shows_value(std::string_view value) const {
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.value == value) return true;
    return false;
  }
  // The tooltip while the pointer rests on `row`.
  std::string hover_of(const gui::WidgetRow& row) {
    // The centre is read before any frame is drawn, since `row` may refer to rows that the next
    // frame records anew. Callers must look a widget up again after this call. The result is empty
    // if no tooltip with a value appears.
    window.push(gui::PointerMoved{row.rect.center()});
    frames(2);
    std::string hover;
    for (const gui::WidgetRow& r : window.widgets().rows)
      if (r.layer && r.layer->order == gui::kLayerTooltip && r.value) hover = *r.value;
    // Takes the pointer away and draws once more, so the tooltip is gone from the rows before the
    // next lookup.
    window.push(gui::PointerGone{});
    frame();
    return hover;
  }
};

TEST(BuildPaneDrawing, TheBuildButtonOpensThePaneAndCloseClosesIt) {
  PaneWindow w;
  w.frame();
  // A closed pane is not drawn at all, so its widgets are missing from the rows instead of being
  // hidden or disabled. The same lookup at the end shows that the finished close gets back to this
  // state.
  EXPECT_EQ(w.find("Close build pane"), nullptr);
  EXPECT_TRUE(w.shows_value("corvane-mod · archive/pc/mod"));
  const gui::WidgetRow* build = w.find("BUILD", "button");
  ASSERT_NE(build, nullptr);
  w.click(*build);
  EXPECT_TRUE(w.app().build.pane.open);
  w.frames(30);
  EXPECT_FLOAT_EQ(pane_visible_fraction(w.app().build.pane), 1.0F);

  // the pane's parts: title, options, action row
  EXPECT_TRUE(w.shows_value("BUILD"));
  ASSERT_NE(w.find("Close (Esc)", "button"), nullptr);
  const gui::WidgetRow* deploy = w.find("DEPLOY MOD", "button");
  ASSERT_NE(deploy, nullptr);
  EXPECT_FALSE(deploy->enabled);
  EXPECT_EQ(w.hover_of(*deploy), "Needs the game folder, WolvenKit CLI, a body and a configuration");
  const gui::WidgetRow* close = w.find("Close build pane", "button");
  ASSERT_NE(close, nullptr);
  // the pane is grown 12 points past the panel and keeps a 12-point margin
  EXPECT_NEAR(close->rect.max.x, w.panel().max.x, 1.0F);
  // (the row is read before the hover's frames record the rows anew)
  EXPECT_EQ(w.hover_of(*close), "Close the build pane (Esc)");

  w.click(*w.find("Close build pane", "button"));
  EXPECT_FALSE(w.app().build.pane.open);
  w.frames(30);
  EXPECT_EQ(w.find("Close build pane"), nullptr);
}

TEST(BuildPaneDrawing, TheTitleCloseButtonClosesAndTheExportTabRenamesTheButton) {
  PaneWindow w;
  // Set before the first frame, so the pane opens on the export tab. The button shows the label in
  // capitals: "Export..." from primary_button_look is found as "EXPORT...".
  w.app().build.output_tab = OutputTab::Export;
  open_build_pane(w.app());
  w.frames(30);
  const gui::WidgetRow* exporting = w.find("EXPORT...", "button");
  ASSERT_NE(exporting, nullptr);
  EXPECT_FALSE(exporting->enabled);
  EXPECT_EQ(w.find("DEPLOY MOD"), nullptr);
  EXPECT_TRUE(w.shows_value("corvane-mod · export"));
  w.click(*w.find("Close (Esc)", "button"));
  EXPECT_FALSE(w.app().build.pane.open);
}

TEST(BuildPaneDrawing, WhileBusyCloseSaysTheBuildGoesOn) {
  PaneWindow w;
  // The busy text supplies the line and the banner marks the task as a build. A busy text from
  // some other task, such as a body load, must stay out of the pane, as a later test checks.
  w.app().tasks.busy = "Building...";
  w.app().build.banner = BannerState{};  // the build runs
  open_build_pane(w.app());
  w.frames(30);
  EXPECT_TRUE(w.shows_value("> Building..."));
  EXPECT_EQ(w.hover_of(*w.find("Close build pane", "button")),
            "Close the build pane; the build goes on, and the status line reports it");
}

TEST(BuildPaneDrawing, TheTimingTextNeedsARowWiderThan420) {
  // The panel is 24 points narrower than the given width, so these cases give about 276 and 576
  // points, one on each side of the limit.
  for (const auto& [width, timing] : {std::pair{300.0F, false}, std::pair{600.0F, true}}) {
    PaneWindow w(width);
    // Going through build_result is what makes the message the pane's own line. A plain status
    // handed to show_outcome reaches only the main status line.
    show_outcome(w.app(), build_result(w.app(), StatusMessage{StatusKind::Info, "Built corvane-mod"}));
    w.app().tasks.last_outcome = TaskOutcome{.failed = false, .message = "Built corvane-mod", .elapsed = {3, 0}};
    open_build_pane(w.app());
    w.frames(30);
    EXPECT_TRUE(w.shows_value("> Built corvane-mod")) << width;
    EXPECT_EQ(w.shows_value("(Completed in 3s)"), timing) << width;
  }
}

// The action row shows what the build, the deploy and the exports ended with as they end; any
// other status (the update check's note, a body loading) stays on the main status line.
TEST(BuildPaneDrawing, TheActionRowShowsTheBuildsOwnResultWhateverTheStatusSaysSince) {
  PaneWindow w;
  App& app = w.app();
  open_build_pane(app);
  const StatusMessage update_note = status_info("This build has no update address; see Help > About");
  show_outcome(app, update_note);
  w.frames(30);
  EXPECT_FALSE(w.shows_value("> " + update_note.text));
  EXPECT_FALSE(build_pane_line(app).has_value());

  // a deploy refused (no game folder): the refusal is the pane's line, and stays it
  const Outcome refused = start_deploy_build(app, BuildDestination{red4::ArchiveTarget::Install{red4::ModLayout::Archive}});
  ASSERT_TRUE(refused && refused->text.starts_with("Deploy failed: ")) << (refused ? refused->text : "none");
  show_outcome(app, refused);
  show_outcome(app, update_note);
  app.tasks.busy = "Loading Player body (masculine)...";
  w.frame();
  EXPECT_TRUE(w.shows_value("! " + refused->text));
  EXPECT_FALSE(w.shows_value("> " + update_note.text));
  EXPECT_FALSE(w.shows_value("> Loading Player body (masculine)..."));
  app.tasks.busy.reset();

  // the build's own result comes through the job channel
  ASSERT_TRUE(app.tasks.job_sender.send(
      JobMessage{job::ModBuilt{std::unexpected(red4::BuildError(std::string("the CLI is gone")))}}));
  pump_job_messages(app);
  show_outcome(app, status_info("Ready"));
  w.frame();
  ASSERT_TRUE(build_pane_line(app).has_value());
  EXPECT_EQ(build_pane_line(app)->main.text, "! Mod failed: the CLI is gone");
  EXPECT_TRUE(w.shows_value("! Mod failed: the CLI is gone"));
  EXPECT_FALSE(w.shows_value("> Ready"));
}

TEST(BuildPaneDrawing, ReducedMotionShowsAndHidesAtOnce) {
  PaneWindow w;
  // The switches are global to the gui, so the defaults are put back at the end for the tests that
  // follow. The checks in between are EXPECTs, which do not return early and so cannot skip that
  // reset.
  gui::set_display_switches({.reduce_motion = true});
  open_build_pane(w.app());
  w.frame();
  EXPECT_FLOAT_EQ(pane_visible_fraction(w.app().build.pane), 1.0F);
  EXPECT_NE(w.find("Close build pane"), nullptr);
  close_build_pane(w.app());
  w.frame();
  EXPECT_EQ(w.find("Close build pane"), nullptr);
  gui::set_display_switches({});
}

}  // namespace tvl::app::build::build_pane_test

namespace tvl::app::build::build_pane_test {

// DEPLOY MOD on the sample game with its mods: the plain body loaded, shaped and ticked, its
// garments listed. The check runs for a deploy in the App's layout; the sample body mod stands
// in the way, so the flow stops at the conflict prompt and nothing is written to the game.
TEST(BuildPaneFlow, DeployModStartsTheCheckForTheLayoutAndStopsAtModsInTheWay) {
  testkit::HeadlessAppOptions options = testkit::quiet_start_options();
  options.game = testkit::HeadlessGame::SampleWithMods;
  testkit::HeadlessApp headless(std::move(options));
  App& app = headless.app();
  // The order matters: the garments are listed for a loaded body, and the listing runs as jobs, so
  // the pump has to go idle before garments_are_listed can hold.
  const auto loaded = headless.load_body_with_sample_set(0, {testkit::cached_sample_game({.mods = true}).slider_sets});
  ASSERT_TRUE(loaded) << loaded.error();
  wardrobe::auto_list_garments(app);
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(wardrobe::garments_are_listed(app)) << app.tasks.status.text;

  // nothing ticked yet: the button says so
  EXPECT_EQ(primary_button_look(primary_button_facts(app)).enabled, false);
  ASSERT_TRUE(bodies::set_slider_value(app.shaping, testkit::kSampleChestSlider, 0.5F));
  app.body_list.include_map[body_key(app.body_list.entries[0])] = true;
  // Both values are set so that the click has something to prove: the layout must turn up in the
  // install request, and the agent flag must be cleared because a click starts this deploy.
  app.build.mod_layout = red4::ModLayout::Redmod;
  app.build.deploy.started_by_agent = true;

  gui::testing::HeadlessWindow window({900.0F, 800.0F});
  const gui::Rect panel{{480.0F, 40.0F}, {880.0F, 760.0F}};
  auto draw = [&] { show_build_pane_layer(app, panel, 1.0F / 60.0F); };
  open_build_pane(app);
  // 20 frames of 1/60 s are about 0.33 s, enough for the slide to finish, so the button is at rest
  // when its centre is clicked.
  for (int i = 0; i < 20; ++i) window.frame(draw);
  const gui::WidgetRow* deploy = window.find("DEPLOY MOD", "button");
  ASSERT_NE(deploy, nullptr);
  ASSERT_TRUE(deploy->enabled);
  window.click(deploy->rect.center(), draw);
  // The click only starts the check. Its busy text is visible until the pump below delivers the
  // result.
  EXPECT_EQ(app.tasks.busy, std::string(kCheckingModsText));
  EXPECT_FALSE(app.build.deploy.started_by_agent);

  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.build.deploy.conflict_prompt()) << app.tasks.status.text;
  ASSERT_TRUE(app.build.deploy.conflict_prompt()->request);
  // `where` is a variant, and get_if gives null if the request is not for an install.
  const auto* install = std::get_if<red4::ArchiveTarget::Install>(&app.build.deploy.conflict_prompt()->request->where);
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->layout, red4::ModLayout::Redmod);
  EXPECT_TRUE(app.tasks.status.text.starts_with("Checked: ")) << app.tasks.status.text;

  // the check's finding is the pane's line, and stays it under any later status
  const std::string checked = "> " + app.tasks.status.text;
  show_outcome(app, status_info("This build has no update address; see Help > About"));
  window.frame(draw);
  const auto shows = [&](const std::string& value) {
    return std::ranges::any_of(window.widgets().rows, [&](const gui::WidgetRow& row) { return row.value == value; });
  };
  EXPECT_TRUE(shows(checked));
  // CANCEL at the prompt ends the deploy: that is its result now
  show_outcome(app, answer_conflict_prompt(app, ConflictAnswer::Cancel));
  window.frame(draw);
  EXPECT_TRUE(shows("> Deploy cancelled"));
  EXPECT_FALSE(shows(checked));
}

}  // namespace tvl::app::build::build_pane_test
