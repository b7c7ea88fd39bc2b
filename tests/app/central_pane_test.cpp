/*
 * Checks the central pane's helper functions on an App whose fields each test sets by hand, and
 * draws the pane itself in a headless window. The tests of figures, picking, markers and positions
 * share one three-part body with a part in the middle that is not shown, so a part's index also
 * counts the hidden one. Picking changes the inspector's pick and selection, which the pick text
 * and the markers then read. The positions for picking and markers come from positions_to_show,
 * which gives null without a body.
 */
#include "app/shell/central_pane.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/app.h"
#include "app/model/bodies/inspector.h"
#include "app/render/panel.h"
#include "app/wardrobe/garment_preview.h"
#include "testkit/lib/fake_host_ctx.h"
#include "tests/gui/headless.h"
#include "tests/gui/switches_guard.h"

namespace tvl::app::central_pane_test {

// A running task or a loaded body gives no hint, whatever is linked; otherwise a missing link
// gives the link text, and with both links the hint asks for a body. The rows that leave both
// links out while busy or loaded fix that order.
TEST(CentralHint, NamesWhatIsMissingAndHidesWhileATaskRuns) {
  struct Case {
    const char* rule;
    bool game, cli, busy;
    std::optional<std::string> hint;
    bool loaded = false;
  };
  const std::string link = "Link the game folder and WolvenKit CLI in File > Settings";
  const Case cases[] = {
      {"nothing linked", false, false, false, link},
      {"game without the CLI", true, false, false, link},
      {"the CLI without a game", false, true, false, link},
      {"both linked", true, true, false, "Select a body above to start"},
      {"a task runs", true, true, true, std::nullopt},
      {"a task runs, nothing linked", false, false, true, std::nullopt},
      {"a body is loaded", true, true, false, std::nullopt, true},
      {"a body is loaded, nothing linked", false, false, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    App app;
    if (c.game) app.env.game = red4::GameInstall{"/games/cp", false};
    if (c.cli) app.env.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>("/tools/WolvenKit.CLI");
    if (c.busy) app.tasks.busy = "Loading body...";
    // An empty body is enough here, as the hint depends on whether a body is present and not on
    // its parts.
    if (c.loaded) app.shaping.loaded.emplace();
    EXPECT_EQ(central_hint(app), c.hint) << c.rule;
  }
}

// With no renderer set, the pane stops after the selector row and the notice. The settings are
// given values that differ from the view's, so a copy in either direction would show in the last
// checks.
TEST(ShowCentralPane, WithoutARendererShowsOnlyTheSelectorRowAndTheNotice) {
  gui::testing::HeadlessWindow window({900.0f, 600.0f});
  App app;
  app.settings.shading = "wire";
  app.preview.view.shading = gui::Shading::Mesh;
  app.settings.blur_intimate = true;
  window.frame([&] { show_central_pane(app); });
  // a label records its text as the value
  const auto& rows = window.widgets().rows;
  ASSERT_EQ(rows.size(), 3u);
  // Sorting makes the result independent of the order in which the widgets are recorded. Pairs
  // sort by role, then by text, so "3D preview..." comes before "Body".
  std::vector<std::pair<std::string, std::string>> shown;
  for (const gui::WidgetRow& row : rows) shown.emplace_back(row.role, row.value.value_or(""));
  std::sort(shown.begin(), shown.end());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"combobox", "Select a body"}, {"label", "3D preview needs OpenGL 3.3"}, {"label", "Body"}};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(window.find("3D preview", "canvas"), nullptr);
  // nothing else runs: the shading is not stored, the display settings not copied
  EXPECT_EQ(app.settings.shading, "wire");
  EXPECT_FALSE(app.preview.view.blur);
}

// A loaded body of three parts, the middle one not shown.
bodies::LoadedBody three_part_body() {
  bodies::LoadedBody body;
  body.entry = {"Body", "base\\body.mesh", std::nullopt};
  morph::Submesh shown;
  shown.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  shown.indices = {0, 1, 2, 0, 2, 3};
  morph::Submesh hidden;
  // These 100 vertices and 300 indices (100 triangles) would raise the totals from 7 and 3 to 107
  // and 103 if the part were counted.
  hidden.positions = std::vector<glm::vec3>(100, glm::vec3(0.0f));
  hidden.indices = std::vector<uint32_t>(300, 0);
  morph::Submesh last;
  last.positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  last.indices = {0, 1, 2};
  body.parts = {shown, hidden, last};
  // Runs parallel to parts, index for index. The false keeps the middle part out of the figures,
  // yet the last part is still addressed as 2.
  body.first_lod = {true, false, true};
  body.uvs = {std::nullopt, std::nullopt, std::nullopt};
  return body;
}

TEST(PreviewFigures, LabelAndCountsOverTheShownParts) {
  App app;
  const preview::PreviewHud none = preview_figures(app);
  EXPECT_EQ(none.label, "");
  EXPECT_EQ(none.vertex_count, 0u);
  EXPECT_EQ(none.triangle_count, 0u);

  app.shaping.loaded = three_part_body();
  const preview::PreviewHud hud = preview_figures(app);
  EXPECT_EQ(hud.label, "Body");
  EXPECT_EQ(hud.vertex_count, 7u);
  EXPECT_EQ(hud.triangle_count, 3u);
  EXPECT_EQ(hud.message, std::nullopt);
  EXPECT_EQ(hud.pick_line, std::nullopt);
}

// The text comes from the body's own parts, not the shaped positions, and both indices of the pick
// are checked. The last part has three vertices, so {2, 2} is the last valid pick, while {3, 0}
// and {2, 3} lie one past an end and give no text.
TEST(PickText, TheUnshapedPositionOfAPickInsideTheBody) {
  struct Case {
    const char* rule;
    bool loaded;
    std::optional<bodies::VertexRef> pick;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"no body", false, bodies::VertexRef{0, 1}, std::nullopt},
      {"no pick", true, std::nullopt, std::nullopt},
      {"a vertex of the first part", true, bodies::VertexRef{0, 1}, "PICK SM0 #1  (1.000, 0.000, 0.000)"},
      {"a vertex of the last part", true, bodies::VertexRef{2, 2}, "PICK SM2 #2  (0.123, 2.000, -0.500)"},
      {"a part past the end", true, bodies::VertexRef{3, 0}, std::nullopt},
      {"a vertex past its part's end", true, bodies::VertexRef{2, 3}, std::nullopt},
  };
  for (const Case& c : cases) {
    App app;
    if (c.loaded) {
      app.shaping.loaded = three_part_body();
      app.shaping.loaded->parts[2].positions[2] = {0.12345f, 2.0f, -0.5f};
    }
    // Stored directly instead of through inspector_pick, so that a row can hold an index outside
    // the body.
    app.body_list.inspector.pick = c.pick;
    EXPECT_EQ(pick_text(app), c.text) << c.rule;
  }
}

// Three decimals means rounding as well as padding: 1.23456 becomes 1.235 and 2.0 becomes 2.000.
TEST(PickText, EveryAxisHasThreeDecimals) {
  struct Case {
    float value;
    const char* shown;
  };
  const Case cases[] = {{1.23456f, "1.235"}, {-0.0123456f, "-0.012"}, {123.456f, "123.456"}, {2.0f, "2.000"}};
  for (const Case& c : cases) {
    App app;
    app.shaping.loaded = three_part_body();
    app.shaping.loaded->parts[0].positions[1] = {c.value, c.value, c.value};
    app.body_list.inspector.pick = bodies::VertexRef{0, 1};
    EXPECT_EQ(pick_text(app), fmt::format("PICK SM0 #1  ({0}, {0}, {0})", c.shown)) << c.value;
  }
}

// A true result goes together with a garment refit being due and a repaint being asked for; a
// false one with neither. The tab follows another rule: a miss that drops the pick is a change,
// but the tab stays.
TEST(PickOnBody, AHitPicksAndSwitchesToTheInspectorAMissDoesNotSwitch) {
  // straight down onto the z = 0 triangle of the first part, near its corner (1, 0, 0)
  const preview::PickRay onto_corner{{0.8f, 0.1f, 5.0f}, {0.0f, 0.0f, -1.0f}, false};
  const preview::PickRay beside{{5.0f, 5.0f, 5.0f}, {0.0f, 0.0f, -1.0f}, false};
  const preview::PickRay shift_onto_corner{onto_corner.origin, onto_corner.direction, true};
  const preview::PickRay shift_beside{beside.origin, beside.direction, true};
  struct Case {
    const char* rule;
    preview::PickRay ray;
    std::optional<bodies::VertexRef> before;
    bool changed;
    SideTab tab;
    std::optional<bodies::VertexRef> after;
  };
  const Case cases[] = {
      {"a hit", onto_corner, std::nullopt, true, SideTab::Inspector, bodies::VertexRef{0, 1}},
      {"a miss with nothing picked", beside, std::nullopt, false, SideTab::Wardrobe, std::nullopt},
      {"a miss drops the pick but keeps the tab", beside, bodies::VertexRef{0, 2}, true, SideTab::Wardrobe, std::nullopt},
      {"a Shift hit selects, the pick kept", shift_onto_corner, bodies::VertexRef{0, 2}, true, SideTab::Inspector,
       bodies::VertexRef{0, 2}},
      {"a Shift miss changes nothing", shift_beside, bodies::VertexRef{0, 2}, false, SideTab::Wardrobe,
       bodies::VertexRef{0, 2}},
  };
  for (const Case& c : cases) {
    App app;
    auto ctx = std::make_shared<testkit::FakeHostCtx>();
    app.main_window.ctx = ctx;
    app.shaping.loaded = three_part_body();
    app.main_window.side_tab = SideTab::Wardrobe;
    if (c.before) {
      ASSERT_TRUE(bodies::inspector_pick(app.body_list.inspector, c.before, false, app.shaping.loaded->parts));
    }
    // Taken after the earlier pick is in place, so the stamp matches the App and no refit is due
    // yet. A refit found due below was then caused by pick_on_body.
    app.garment_preview.refitted_for = tvl::app::wardrobe::garment_refit_stamp(app);
    EXPECT_EQ(pick_on_body(app, c.ray, positions_to_show(app)), c.changed) << c.rule;
    EXPECT_EQ(app.main_window.side_tab, c.tab) << c.rule;
    EXPECT_EQ(app.body_list.inspector.pick, c.after) << c.rule;
    EXPECT_EQ(tvl::app::wardrobe::garment_refit_due(app), c.changed) << c.rule;
    EXPECT_EQ(ctx->repaints > 0, c.changed) << c.rule;
    // A Shift hit adds its vertex to the selection; a plain hit or miss and a Shift miss leave it
    // empty.
    EXPECT_EQ(app.body_list.inspector.selection.size(), c.ray.shift && c.changed ? 1u : 0u) << c.rule;
  }

  App unloaded;
  EXPECT_FALSE(pick_on_body(unloaded, onto_corner, nullptr));
  EXPECT_EQ(unloaded.main_window.side_tab, SideTab::Body);
}

TEST(PreviewMarkers, TheSelectionThenThePickAtTheShownPositions) {
  App app;
  EXPECT_TRUE(preview_markers(app, nullptr).empty());
  app.shaping.loaded = three_part_body();
  const std::vector<morph::Submesh>& parts = app.shaping.loaded->parts;
  // The true makes this a Shift pick, which fills the selection. The plain pick that follows
  // leaves the selection standing, so both vertices get a marker, the selected one first.
  ASSERT_TRUE(bodies::inspector_pick(app.body_list.inspector, bodies::VertexRef{2, 1}, true, parts));
  ASSERT_TRUE(bodies::inspector_pick(app.body_list.inspector, bodies::VertexRef{0, 3}, false, parts));
  const std::vector<preview::PreviewMarker> markers = preview_markers(app, positions_to_show(app));
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].position, glm::vec3(2, 0, 0));
  EXPECT_EQ(markers[0].kind, preview::PreviewMarker::Kind::Selected);
  EXPECT_EQ(markers[1].position, glm::vec3(0, 0, 1));
  EXPECT_EQ(markers[1].kind, preview::PreviewMarker::Kind::Picked);
}

TEST(PositionsToShow, TheShapedPositionsOfTheLoadedBody) {
  App app;
  EXPECT_EQ(positions_to_show(app), nullptr);
  app.shaping.loaded = three_part_body();
  const bodies::SharedPositions shown = positions_to_show(app);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->size(), 3u);
  EXPECT_EQ((*shown)[2], app.shaping.loaded->parts[2].positions) << "no model: the base shape";
  // Compares pointers, not coordinates: the second call has to hand back the same object instead
  // of evaluating the shape again.
  EXPECT_EQ(positions_to_show(app), shown) << "the cached evaluation is shared";

  const auto posed = std::make_shared<const morph::MorphedPositions>(morph::MorphedPositions{{{0, 0, 5}}, {}, {}});
  app.preview.motion.walk.posed = posed;
  EXPECT_EQ(positions_to_show(app), posed) << "while the body walks, its posed positions";
  // The pose is still set at this point, so the null result shows that a missing body outweighs
  // it.
  app.shaping.loaded.reset();
  EXPECT_EQ(positions_to_show(app), nullptr) << "a pose left behind without a body shows nothing";
}

TEST(ShowCentralPane, TheSkinTextureSwitchFollowsTheLoadedBody) {
  gui::testing::HeadlessWindow window({900.0f, 600.0f});
  App app;
  app.preview.renderer = std::make_shared<preview::SharedPreviewRenderer>(preview::PreviewRenderer{});
  window.frame([&] { show_central_pane(app); });
  // The switch is found by its hover text, which changes with the state: one text while there is
  // no skin texture, another once there is.
  ASSERT_NE(window.find(preview::kSkinTextureNoneHover), nullptr);
  EXPECT_FALSE(window.find(preview::kSkinTextureNoneHover)->enabled);

  app.shaping.loaded = three_part_body();
  window.frame([&] { show_central_pane(app); });
  EXPECT_NE(window.find(preview::kSkinTextureNoneHover), nullptr) << "a body without a skin texture";

  app.shaping.loaded->skin = preview::SkinImage{1, 1, {255, 0, 0, 255}};
  window.frame([&] { show_central_pane(app); });
  ASSERT_NE(window.find(preview::kSkinTextureHover), nullptr);
  EXPECT_TRUE(window.find(preview::kSkinTextureHover)->enabled);
  EXPECT_TRUE(skin_texture_available(app));
}

TEST(ShowCentralPane, TheBuildBannerAnimatesAndIsDroppedOnceFaded) {
  using Clock = std::chrono::steady_clock;
  const auto at = [](double seconds) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  };
  struct Case {
    const char* rule;
    // No value means that the build still runs, while 0.0 means that it ended at this very moment.
    std::optional<double> ended_ago;
    bool reduce_motion;
    bool kept, repaint;
  };
  const Case cases[] = {
      {"running: painted, the next frame asked for within 33 ms", std::nullopt, false, true, true},
      {"running with reduce motion: painted still", std::nullopt, true, true, false},
      {"0.2 s after the end: still fading", 0.2, false, true, true},
      {"0.3 s after the end: dropped", 0.3, false, false, false},
      {"just ended with reduce motion: dropped at once", 0.0, true, false, false},
  };
  for (const Case& c : cases) {
    gui::testing::SwitchesGuard guard;
    gui::set_display_switches({.reduce_motion = c.reduce_motion});
    gui::testing::HeadlessWindow window({900.0f, 600.0f});
    App app;
    auto ctx = std::make_shared<testkit::FakeHostCtx>();
    app.main_window.ctx = ctx;
    // A fixed clock makes the ages exact: the build began at 498, 2 s ago, and an ended_ago of 0.2
    // puts its end at 499.8.
    app.env.clock = [] { return 500.0; };
    app.preview.renderer = std::make_shared<preview::SharedPreviewRenderer>(preview::PreviewRenderer{});
    app.build.banner = build::BannerState{.started = at(498.0), .ended = std::nullopt, .exporting = false};
    if (c.ended_ago) app.build.banner->ended = at(500.0 - *c.ended_ago);
    window.frame([&] { show_central_pane(app); });
    // The pane itself clears an ended banner while drawing, somewhere between 0.2 s and 0.3 s
    // after the end. Reduce motion skips the fade, so 0 s is enough.
    EXPECT_EQ(app.build.banner.has_value(), c.kept) << c.rule;
    // Looks for this exact delay among the recorded ones, so a repaint asked for with another
    // delay does not count.
    const bool asked = std::find(ctx->repaint_afters.begin(), ctx->repaint_afters.end(), 0.033) != ctx->repaint_afters.end();
    EXPECT_EQ(asked, c.repaint) << c.rule;
  }
}

}  // namespace tvl::app::central_pane_test
