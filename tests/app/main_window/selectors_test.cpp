/*
 * Checks the body selector and the slider set selector: their texts, lists, choices and the reload
 * button. A fixture writes slider set files to a temporary folder, loads them into an App and
 * fills the body list, and the tests then load a row, move sliders and draw the selector in a
 * headless window. Clicks are queued under a widget's recorded id, so one frame is needed to learn
 * the id and another to deliver the click. A chosen body comes out as a pending entry, a chosen
 * set as a new index with a changed flag.
 */
#include "app/shell/main_window/selectors.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/base/app.h"
#include "app/model/bodies/body.h"
#include "app/bodies/slider_sets.h"
#include "gui/recorder.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/env_override.h"
#include "tests/app/bodies/body_fixtures.h"
#include "tests/gui/headless.h"

namespace tvl::app::main_window::selectors_test {

namespace fs = std::filesystem;

// Links the set files to the body list: sets A and B target this path, and the rows "Body" and
// "Imported" both carry it.
constexpr std::string_view kBodyPath = "base\\body.mesh";
// The reload button is looked up by this hover text, so a rewording in the row breaks the lookup.
constexpr std::string_view kReloadHover = "Reload the slider sets from disk and reset the sliders to their defaults";
constexpr std::string_view kGameGlyph = "From Cyberpunk 2077";

// A game body, a second game body with stored edits, the game body the sets target and an
// imported body; the sets of `files` loaded from one folder, none selected and no body loaded.
struct SelectorFixture {
  // Declared before the App, so it is destroyed after it and the folder lasts as long as the App
  // that refers to it.
  testkit::TempFolder scratch;
  App app;

  explicit SelectorFixture(const std::vector<std::string>& names = {"A", "B"}) {
    for (const std::string& name : names)
      scratch.write(fs::path("configs") / (name + ".corvs"), testkit::lift_width_set(name, kBodyPath));
    // Written whatever names are passed, so there is a set that must stay out of the list for
    // "Body".
    scratch.write(fs::path("configs") / "other.corvs", testkit::lift_width_set("Other", "base\\other.mesh"));
    // The files must be on disk by now, since the sets are read from the folder here.
    bodies::load_slider_sets_from(app, {scratch.path() / "configs"});
    // Tests refer to these rows by index: 1 has stored edits, 2 is the body that A and B target, 3
    // is the imported one. New rows belong at the end.
    app.body_list.entries = {{"Player body (feminine)", "base\\characters\\t0_000_pwa_base__full.mesh", std::nullopt},
                  {"Other", "base\\other.mesh", std::nullopt},
                  {"Body", std::string(kBodyPath), std::nullopt},
                  {"Imported", std::string(kBodyPath), scratch.path() / "imported"}};
    // The lift of 1 stored for a body that is not loaded is what makes its list row read
    // "modified".
    app.body_list.other_bodies["base\\other.mesh"] = {"Other", scratch.path() / "configs" / "other.corvs", {{"lift", 1.0f}}};
  }

  // Loads body-list row `row` with the first matching set selected and prepared.
  void load(size_t row) {
    // The order matters: the matching sets depend on the loaded body, and preparing works on the
    // selected set. Row 1 ends with the set "Other" and row 2 with "A", the first of its two.
    app.shaping.loaded = bodies::body_fixtures::tetra_body(app.body_list.entries[row]);
    const std::vector<size_t> matching = bodies::slider_sets_for_body(app);
    app.shaping.selected_slider_set = matching.empty() ? std::nullopt : std::optional<size_t>(matching.front());
    bodies::prepare_slider_set(app);
  }

  // Needs a selected set; with none, the optional would be read while empty.
  std::string selected_name() const { return app.shaping.slider_sets[*app.shaping.selected_slider_set].config.name; }
};

// The one combo box drawn, recorded under its toolkit id ("body" or "config").
const gui::WidgetRow* combo_row(const gui::testing::HeadlessWindow& window) {
  const gui::WidgetRow* found = nullptr;
  for (const gui::WidgetRow& row : window.widgets().rows) {
    if (row.role != "combobox") continue;
    // A second combo box fails the test without stopping it, and the later row is then returned.
    // With none drawn the result is null, which callers must expect.
    EXPECT_EQ(found, nullptr) << "a second combo box";
    EXPECT_TRUE(row.label == "body" || row.label == "config") << row.label.value_or("(none)");
    found = &row;
  }
  return found;
}

// A text label carries its text in the row's value, unlike list items, which are found by their
// label.
const gui::WidgetRow* label_row(const gui::testing::HeadlessWindow& window, std::string_view text) {
  for (const gui::WidgetRow& row : window.widgets().rows)
    if (row.role == "label" && row.value == text) return &row;
  return nullptr;
}

TEST(SelectorTexts, NothingLoadedLoadedAndModified) {
  SelectorFixture fixture;
  App& app = fixture.app;
  EXPECT_EQ(body_selector_text(app), "Select a body");
  EXPECT_EQ(slider_set_selected_name(app), "None");

  // This body has stored edits, yet its text has no "modified": once a body is loaded, the text
  // follows its current sliders and not the stored entry.
  fixture.load(1);
  EXPECT_EQ(body_selector_text(app), "Other");
  EXPECT_EQ(slider_set_selected_name(app), "Other");

  fixture.load(2);
  EXPECT_EQ(body_selector_text(app), "Body");
  EXPECT_EQ(slider_set_selected_name(app), "A");
  // Lift starts at 0, so 0.5 counts as moved and adds the suffix.
  ASSERT_TRUE(bodies::set_slider_value(app.shaping, "lift", 0.5f));
  EXPECT_EQ(body_selector_text(app), "Body · modified");

  // The moved slider is not put back. Dropping the set is enough to lose the suffix.
  app.shaping.selected_slider_set.reset();
  EXPECT_EQ(slider_set_selected_name(app), "None");
  EXPECT_EQ(body_selector_text(app), "Body") << "no set: nothing can have moved";
}

TEST(BodySelectorRow, TextEnablingAndTheGameGlyph) {
  struct Case {
    const char* rule;
    std::optional<size_t> loaded;
    bool busy;
    std::string text;
    bool glyph;
  };
  // The glyph follows the loaded body: shown for a game body, missing for an imported one or none.
  // A running task disables the combo but leaves its text and glyph as they were.
  const Case cases[] = {
      {"nothing loaded", std::nullopt, false, "Select a body", false},
      {"a game body", 2, false, "Body", true},
      {"an imported body", 3, false, "Imported", false},
      {"a task runs: the combo is disabled", 2, true, "Body", true},
  };
  for (const Case& c : cases) {
    SelectorFixture fixture;
    if (c.loaded) fixture.load(*c.loaded);
    if (c.busy) fixture.app.tasks.busy = "Deploying...";
    gui::testing::HeadlessWindow window({900.0f, 600.0f});
    window.frame([&] { show_body_selector_row(fixture.app); });
    EXPECT_NE(label_row(window, "Body"), nullptr) << c.rule << ": the field label";
    const gui::WidgetRow* combo = combo_row(window);
    ASSERT_NE(combo, nullptr) << c.rule;
    EXPECT_EQ(combo->value, c.text) << c.rule;
    EXPECT_EQ(combo->enabled, !c.busy) << c.rule;
    EXPECT_EQ(combo->rect.width(), 300.0f) << c.rule;
    EXPECT_EQ(window.find(kGameGlyph, "image") != nullptr, c.glyph) << c.rule;
  }
}

TEST(BodySelectorRow, ASliderMovedEarlierInTheFrameShowsModified) {
  SelectorFixture fixture;
  fixture.load(2);
  gui::testing::HeadlessWindow window({900.0f, 600.0f});
  window.frame([&] { show_body_selector_row(fixture.app); });
  EXPECT_EQ(combo_row(window)->value, "Body");
  // The slider moves and the row is drawn inside one frame, so the text has to be computed when
  // the row is drawn. A text kept from the start of the frame would still read "Body".
  window.frame([&] {
    // the side panel comes before the central pane in a frame
    bodies::set_slider_value(fixture.app.shaping, "lift", 0.7f);
    show_body_selector_row(fixture.app);
  });
  EXPECT_EQ(combo_row(window)->value, "Body · modified");
}

TEST(BodySelectorCombo, ListsEveryBodyAndTakesAClickAsThePendingChoice) {
  SelectorFixture fixture;
  fixture.load(2);
  bodies::set_slider_value(fixture.app.shaping, "lift", 0.7f);
  gui::testing::HeadlessWindow window({900.0f, 600.0f});
  std::optional<BodyEntry> pending;
  // The text is computed again for the frame being drawn, and the choice is written to `pending`;
  // the App's loaded body is left to the caller.
  const auto draw = [&] { body_selector_combo(body_selector_text(fixture.app), fixture.app, pending, true); };
  window.frame(draw);
  // Opens the list. The first frame after this delivers the click, and the second has the list's
  // rows recorded.
  window.context().recorder().queue_request({combo_row(window)->id, gui::AccessAction::Click, 0.0});
  window.frame(draw);
  window.frame(draw);

  std::vector<std::pair<std::string, bool>> rows;
  for (const gui::WidgetRow& row : window.widgets().rows)
    if (row.role == "listitem") rows.emplace_back(row.label.value_or(""), row.toggled.value_or(false));
  const std::vector<std::pair<std::string, bool>> expected = {
      {"Player body (feminine)", false}, {"Other · modified", false}, {"Body · modified", true}, {"Imported", false}};
  EXPECT_EQ(rows, expected) << "stored edits and moved sliders both read modified; the loaded row selected";
  std::vector<std::string> glyph_rows;  // the list row each game glyph stands on
  for (const gui::WidgetRow& glyph : window.widgets().rows) {
    if (glyph.role != "image" || glyph.label != kGameGlyph) continue;
    // The recorder keeps a flat list of rows, so a glyph is matched to its list item by position:
    // inside it from top to bottom, not past its right end and to the right of its left end.
    for (const gui::WidgetRow& row : window.widgets().rows)
      if (row.role == "listitem" && row.rect.min.y <= glyph.rect.min.y && glyph.rect.max.y <= row.rect.max.y &&
          glyph.rect.max.x <= row.rect.max.x && glyph.rect.min.x > row.rect.min.x)
        glyph_rows.push_back(row.label.value_or(""));
  }
  EXPECT_EQ(glyph_rows, (std::vector<std::string>{"Player body (feminine)", "Other · modified", "Body · modified"}))
      << "the game glyph at the right end of every game body's row, none on the imported body's";
  // Opening the list chooses nothing by itself.
  EXPECT_FALSE(pending);

  window.context().recorder().queue_request({window.find("Imported", "listitem")->id, gui::AccessAction::Click, 0.0});
  window.frame(draw);
  ASSERT_TRUE(pending);
  // The pending entry equals the list's row, and taking it does not load the body here.
  EXPECT_EQ(*pending, fixture.app.body_list.entries[3]);
}

// Short labels and one longer than the box: the list is as wide as the widest label in its
// modified form plus 40 points, so the game glyph never covers a row's text.
TEST(BodySelectorCombo, TheListIsWideEnoughForTheWidestModifiedLabelAndItsGlyph) {
  // With the short label other rows decide the list's width; with sixty wide letters the new row
  // does.
  for (const std::string& label : {std::string("Short"), std::string(60, 'W')}) {
    SelectorFixture fixture;
    fixture.app.body_list.entries.push_back({label, "base\\long.mesh", std::nullopt});
    // Gives the added body stored edits, so its row appears in the longer modified form that is
    // looked up below.
    fixture.app.body_list.other_bodies["base\\long.mesh"] = fixture.app.body_list.other_bodies["base\\other.mesh"];
    gui::testing::HeadlessWindow window({1600.0f, 600.0f});
    std::optional<BodyEntry> pending;
    float widest = 0.0f;
    float padding = 0.0f;
    // Text size and padding are measured inside the frame, where the toolkit's font and style are
    // current. They are kept outside the function for the checks that follow.
    const auto draw = [&] {
      for (const BodyEntry& entry : fixture.app.body_list.entries)
        widest = std::max(widest, ImGui::CalcTextSize((entry.label + " · modified").c_str()).x);
      padding = ImGui::GetStyle().WindowPadding.x;
      body_selector_combo(body_selector_text(fixture.app), fixture.app, pending, true);
    };
    window.frame(draw);
    window.context().recorder().queue_request({combo_row(window)->id, gui::AccessAction::Click, 0.0});
    window.frame(draw);
    window.frame(draw);

    const gui::WidgetRow* row = window.find(label + " · modified", "listitem");
    ASSERT_NE(row, nullptr) << label;
    // The row's width plus the padding on both sides is the list's width, with half a point for
    // rounding. For a widest text of 400 and a padding of 8, the row must be at least 440 - 16 -
    // 0.5 = 423.5 points wide.
    EXPECT_GE(row->rect.max.x - row->rect.min.x + 2.0f * padding + 0.5f, widest + 40.0f) << label;
    for (const gui::WidgetRow& glyph : window.widgets().rows) {
      if (glyph.role != "image" || glyph.label != kGameGlyph) continue;
      // Skips the glyphs that stand on other rows, so the comparison is made for this label's own
      // glyph.
      if (glyph.rect.min.y < row->rect.min.y || glyph.rect.max.y > row->rect.max.y) continue;
      EXPECT_GE(glyph.rect.min.x, row->rect.min.x + widest - 0.5f) << "the glyph stands clear of the text";
    }
  }
}

TEST(SliderSetChoices, AClickSelectsAndTheSelectedRowChangesNothing) {
  SelectorFixture fixture;
  fixture.load(2);
  const std::vector<size_t> matching = bodies::slider_sets_for_body(fixture.app);
  ASSERT_EQ(matching.size(), 2u);
  // A reference into the App, so a click on a choice changes the selection there directly.
  std::optional<size_t>& selected = fixture.app.shaping.selected_slider_set;
  gui::testing::HeadlessWindow window({400.0f, 300.0f});
  // Not reset between the clicks: it must still be false after choosing "A" again, so the later
  // true comes from "B".
  bool changed = false;
  const auto draw = [&] { slider_set_choices(matching, fixture.app.shaping.slider_sets, selected, changed); };
  window.frame(draw);
  std::vector<std::string> labels;
  for (const gui::WidgetRow& row : window.widgets().rows) labels.push_back(row.label.value_or(""));
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "B"})) << "only the sets for the body";
  EXPECT_TRUE(window.find("A", "listitem")->toggled.value_or(false));

  window.context().recorder().queue_request({window.find("A", "listitem")->id, gui::AccessAction::Click, 0.0});
  window.frame(draw);
  EXPECT_FALSE(changed) << "the selected set chosen again";
  EXPECT_EQ(selected, matching[0]);

  window.context().recorder().queue_request({window.find("B", "listitem")->id, gui::AccessAction::Click, 0.0});
  window.frame(draw);
  EXPECT_TRUE(changed);
  EXPECT_EQ(selected, matching[1]);
}

TEST(SliderSetRow, ReloadKeepsTheSetByItsFileElseTheFirstAndAlwaysResets) {
  testkit::TempFolder home;
  // Set before the folders are asked for, so that the last of them falls under the temporary home.
  testkit::EnvOverride xdg("XDG_CONFIG_HOME", home.path().c_str());
  const fs::path folder = bodies::slider_set_folders().back();
  // The test writes and deletes files in this folder, so it must stop here if the override did not
  // take effect and the folder lies elsewhere.
  ASSERT_TRUE(folder.string().starts_with(home.path().string())) << folder;
  const auto write = [&](const std::string& name) {
    fs::create_directories(folder);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the sets are loaded.
    std::ofstream(folder / (name + ".corvs")) << testkit::lift_width_set(name, kBodyPath);
  };
  write("A");
  write("B");

  SelectorFixture fixture(std::vector<std::string>{});
  App& app = fixture.app;
  bodies::load_slider_sets(app);
  fixture.load(2);
  // The second set is picked on purpose: after a reload, keeping it can be told from falling back
  // to the first. It is prepared again because loading the row had prepared "A".
  app.shaping.selected_slider_set = bodies::slider_sets_for_body(app)[1];
  bodies::prepare_slider_set(app);
  ASSERT_EQ(fixture.selected_name(), "B");

  gui::testing::HeadlessWindow window({400.0f, 300.0f});
  bool changed = false;
  // as the Body tab does: the row, then a change prepares the selected set
  const auto body_tab = [&] {
    // Cleared for the frame, so a true value afterwards belongs to the click just delivered.
    changed = false;
    show_slider_set_row(slider_set_selected_name(app), bodies::slider_sets_for_body(app), app, changed);
    if (changed) bodies::prepare_slider_set(app);
  };
  const auto reload = [&] {
    window.context().recorder().queue_request({window.find(kReloadHover)->id, gui::AccessAction::Click, 0.0});
    window.frame(body_tab);
  };
  window.frame(body_tab);
  EXPECT_FALSE(changed);
  EXPECT_EQ(combo_row(window)->value, "B");

  struct Step {
    const char* rule;
    std::vector<std::string> add, remove;
    std::optional<std::string> selected;
  };
  // The steps build on each other. First "0" joins A and B, so B moves from second to third place
  // and must be found by its file, not its position. Then B is removed and "0" comes first; then
  // the last two go and no set is left.
  const Step steps[] = {
      {"the same file, a set sorting before it added", {"0"}, {}, "B"},
      {"its file gone: the first set for the body", {}, {"B"}, "0"},
      {"no set for the body: none", {}, {"0", "A"}, std::nullopt},
  };
  for (const Step& step : steps) {
    for (const std::string& name : step.add) write(name);
    for (const std::string& name : step.remove) fs::remove(folder / (name + ".corvs"));
    // Moves a slider away from its default before the reload, so that the reset to 0 can be seen.
    // Without a selected set there would be no slider to move.
    if (app.shaping.selected_slider_set) {
      ASSERT_TRUE(bodies::set_slider_value(app.shaping, "lift", 0.5f));
    }
    reload();
    EXPECT_TRUE(changed) << step.rule;
    if (step.selected) {
      ASSERT_TRUE(app.shaping.selected_slider_set) << step.rule;
      EXPECT_EQ(fixture.selected_name(), *step.selected) << step.rule;
      EXPECT_EQ(app.shaping.slider_values.at("lift"), 0.0f) << step.rule << ": the sliders reset";
    } else {
      EXPECT_FALSE(app.shaping.selected_slider_set) << step.rule;
      // With no set selected there must be no morph left from the one before.
      EXPECT_FALSE(app.shaping.morph) << step.rule;
    }
  }
  // The selected name is computed before the row handles the click, so the reload's own frame was
  // still given the old name. A further frame shows "None".
  window.frame(body_tab);
  EXPECT_EQ(combo_row(window)->value, "None");
}

}  // namespace tvl::app::main_window::selectors_test
