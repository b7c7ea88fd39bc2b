/*
 * Drives the agent tools for bodies and sliders as a caller would: a tool name and JSON arguments
 * go through agent::run_tool, and the tests compare the reply or refusal text and the state left
 * in the App. ToolFixture builds the App by hand from a scratch folder, so its sets, body list and
 * loaded body are known exactly. HeadlessApp supplies a started app for body loading and the
 * include ticks. Some lookup helpers are also called directly. Slider rows need a set that is
 * selected and prepared, and several tests take one of these away to reach the refusals.
 */
#include "app/bodies/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/bodies/include_ticks.h"
#include "app/bodies/slider_sets.h"
#include "app/shell/state_snapshot.h"
#include "app/base/status_row.h"
#include "app/wardrobe/garment_preview.h"
#include "testkit/lib/app_probe.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"
#include "tests/app/bodies/body_fixtures.h"

namespace tvl::app::bodies::tools_test {

namespace fs = std::filesystem;

constexpr std::string_view kBodyPath = "base\\body.mesh";

// Gives no min, max or default, so the rows read back for hips show the fallbacks: 0 to 1 with
// default 0.
constexpr std::string_view kHipsSlider = R"toml(
[[profile.slider]]
id = "hips"
label = "Hips"
group = "Hips"

[[profile.slider.key]]
at = 1

[[profile.slider.key.op]]
kind = "transform"
region = "all"
translate = [0.1, 0, 0]
)toml";

// A set named `name` for `depot_path` with the sliders "lift" (group Chest, 0.1 to 1) and
// "width" (no group, -1 to 2, default 0.5) and "hips" (group Hips, 0 to 1).
std::string tool_set(std::string_view name, std::string_view depot_path = kBodyPath) {
  // lift starts at 0.1 and not at 0, so a reset to the default can be told from a reset to zero.
  // The empty fourth argument adds nothing to the profile, and hips comes last in profile order.
  return testkit::lift_width_set(name, depot_path,
                                       "group = \"Chest\"\nmin = 0.1\nmax = 1\ndefault = 0.1\nrest = 0.1", "",
                                       kHipsSlider);
}

// Four bodies, the third loaded, the sets of `files` (name -> text) loaded from one folder
// and the first set for the body selected and prepared.
using SetFiles = std::vector<std::pair<std::string, std::string>>;  // file name, text

struct ToolFixture {
  testkit::TempFolder scratch;
  App app;

  explicit ToolFixture(const SetFiles& files = {{"a.corvs", tool_set("A")}}) {
    for (const auto& [file, text] : files) scratch.write(fs::path("configs") / file, text);
    load_slider_sets_from(app, {scratch.path() / "configs"});
    // EXPECT, because gtest's fatal ASSERT checks cannot be used in a constructor. A set text that
    // fails to parse shows up here and not as a puzzling failure later.
    EXPECT_EQ(app.shaping.slider_set_errors, std::vector<std::string>{});
    // The rows clash with each other: row 1 has the label 3, which is also the index of the last
    // row, and rows 2 and 3 share one depot path and differ in label and import folder. The lookup
    // and refusal tests rely on these positions.
    app.body_list.entries = {{"Player body (feminine)", "base\\characters\\t0_000_pwa_base__full.mesh", std::nullopt},
                  {"3", "base\\other.mesh", std::nullopt},
                  {"Body", std::string(kBodyPath), std::nullopt},
                  {"Imported", std::string(kBodyPath), scratch.path() / "imported"}};
    app.shaping.loaded = body_fixtures::tetra_body(app.body_list.entries[2]);
    const std::vector<size_t> covering = slider_sets_for_body(app);
    // With no set for the body, as with an empty SetFiles, the selection stays empty and preparing
    // yields no morph.
    if (!covering.empty()) app.shaping.selected_slider_set = covering.front();
    show_outcome(app, prepare_slider_set(app));
    EXPECT_EQ(app.shaping.morph.has_value(), !covering.empty()) << app.tasks.status.text;
    app.tasks.status = status_info("Ready");
  }

  mcp::ToolReply call(std::string_view tool, std::string_view arguments = "{}") {
    return agent::run_tool(app, tool, Json::parse(arguments));
  }
};

// The text is tried as an index into the list, then as a label, then as a depot path. Blanks
// around it are dropped for the first two but count for a depot path, which is why the row with a
// leading blank finds nothing.
TEST(FindBodyByArgument, IndexThenLabelThenDepotPath) {
  ToolFixture fixture;
  struct Case {
    const char* rule;
    std::string text;
    std::optional<size_t> row;
  };
  // The list has four rows, so 3 is the highest index and 4 falls through to the labels and paths.
  // 18446744073709551616 is 2 to the power 64, one more than a 64-bit size can hold; it must fail
  // to parse and not wrap round to row 0.
  const Case cases[] = {
      {"index with blanks around it", " 0 ", 0},
      {"index with a plus", "+2", 2},
      {"index with leading zeros and White_Space (tab, no-break space)", "\t03\xC2\xA0", 3},
      {"an index wins over a label of the same digits", "3", 3},
      {"a number equal to the length is no index and no label", "4", std::nullopt},
      {"twenty digits overflow", "18446744073709551616", std::nullopt},
      {"a lone plus", "+", std::nullopt},
      {"a minus", "-1", std::nullopt},
      {"two plus signs", "++1", std::nullopt},
      {"the empty text", "", std::nullopt},
      {"a label in other case with blanks", "  PLAYER body (Feminine) ", 0},
      {"a depot path with slashes, a leading slash and capitals", "/BASE/Characters/T0_000_PWA_BASE__FULL.MESH", 0},
      {"a shared depot path finds the earlier row", "base/body.mesh", 2},
      {"a depot path with a leading blank", " base\\body.mesh", std::nullopt},
      {"nothing", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<BodyEntry> found = find_body_by_argument(fixture.app, c.text);
    ASSERT_EQ(found.has_value(), c.row.has_value()) << c.rule;
    if (c.row) {
      EXPECT_EQ(*found, fixture.app.body_list.entries[*c.row]) << c.rule;
    }
  }
  // Relabels row 1 in steps to show the fallback: 4 finds nothing while no label reads 4, then
  // finds row 1 once it does, since an index outside the list does not end the search.
  fixture.app.body_list.entries[1].label = "Label";
  EXPECT_EQ(find_body_by_argument(fixture.app, "4"), std::nullopt);
  fixture.app.body_list.entries[1].label = "4";
  EXPECT_EQ(find_body_by_argument(fixture.app, " 4 "), fixture.app.body_list.entries[1]) << "out of range: taken as a label";
  fixture.app.body_list.entries[1].label = "ÄRM";
  EXPECT_EQ(find_body_by_argument(fixture.app, "ärm"), fixture.app.body_list.entries[1]) << "full Unicode lower case";
}

TEST(SelectBody, RefusalsComeBeforeAnyChange) {
  ToolFixture fixture;
  App& app = fixture.app;
  EXPECT_EQ(testkit::refusal_text(fixture.call("select_body", R"({"body": "x"})")), "no body matches `x`; see list_bodies");
  // The reply quotes the argument as it was given, so the blanks around nobody survive in the
  // text.
  EXPECT_EQ(testkit::refusal_text(fixture.call("select_body", R"({"body": " nobody "})")),
            "no body matches ` nobody `; see list_bodies");
  EXPECT_EQ(testkit::refusal_text(fixture.call("select_body", R"({"body": 0})")), "missing string argument `body`");
  EXPECT_EQ(testkit::refusal_text(fixture.call("select_body")), "missing string argument `body`");
  // Body 0 is in the list, so the refusal that follows comes from the running task and not from
  // the lookup.
  app.tasks.busy = "Building mod...";
  EXPECT_EQ(testkit::refusal_text(fixture.call("select_body", R"({"body": "0"})")),
            "busy: Building mod...; poll get_state until busy is null");
  app.tasks.busy.reset();
  EXPECT_EQ(app.shaping.loaded->entry, app.body_list.entries[2]);
  EXPECT_EQ(app.tasks.status.text, "Ready");

  // a game body without the tools: the settings hint, as the call's own failure
  EXPECT_EQ(testkit::refusal_text(fixture.call("select_body", R"({"body": "0"})")),
            "error: Set the game folder and WolvenKit CLI in File > Settings first");
  EXPECT_EQ(app.shaping.loaded->entry, app.body_list.entries[2]);
}

TEST(SelectBody, LoadsTheNamedGameBodiesThroughTheStandIn) {
  testkit::HeadlessApp headless;
  App& app = headless.app();
  ASSERT_TRUE(app.tasks.busy) << "the start body loads";
  const auto call = [&](std::string_view arguments) { return agent::run_tool(app, "select_body", Json::parse(arguments)); };
  EXPECT_EQ(testkit::refusal_text(call(R"({"body": "1"})")),
            fmt::format("busy: Loading {}...; poll get_state until busy is null", app.body_list.entries[0].label));
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_TRUE(app.shaping.loaded);
  ASSERT_GE(app.body_list.entries.size(), 3u);

  struct Case {
    std::string text;
    size_t row;
  };
  std::string slashed = app.body_list.entries[1].depot_path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string upper_label = app.body_list.entries[0].label;
  std::transform(upper_label.begin(), upper_label.end(), upper_label.begin(), ::toupper);
  // Row 0 was loaded at the start, so the order 2, 1, 0 makes each call switch to a body other
  // than the current one.
  const Case cases[] = {{"+2", 2}, {slashed, 1}, {upper_label, 0}};
  for (const Case& c : cases) {
    // A started load is a success and not a refusal, so the reply is the busy line without the
    // advice to poll get_state.
    EXPECT_EQ(testkit::reply_text(call(Json({{"body", c.text}}).dump())), fmt::format("busy: Loading {}...", app.body_list.entries[c.row].label))
        << c.text;
    EXPECT_TRUE(app.body_list.loading);
    ASSERT_TRUE(headless.pump_until_idle());
    EXPECT_FALSE(app.body_list.loading);
    EXPECT_EQ(app.shaping.loaded->entry, app.body_list.entries[c.row]) << c.text;
    EXPECT_EQ(app.tasks.status.text, fmt::format("Loaded {}", app.body_list.entries[c.row].label));
  }
}

TEST(SetSliders, StoresKnownNumbersClampedAndNamesTheRest) {
  ToolFixture fixture;
  App& app = fixture.app;
  ASSERT_TRUE(app.shaping.morph);
  EXPECT_EQ(testkit::reply_text(fixture.call("set_sliders", R"({"values": {}})")), "set 0 sliders");
  EXPECT_FALSE(body_has_moved_sliders(app));

  // Four pairs, two stored: lift 5 is cut to its maximum 1 and width -7.5 to its minimum -1. b is
  // no slider, and LIFT fails because ids match by exact case; the bad names do not hold back the
  // good ones.
  EXPECT_EQ(testkit::reply_text(fixture.call("set_sliders", R"({"values": {"lift": 5, "b": "x", "LIFT": 0.5, "width": -7.5}})")),
            "set 2 sliders; unknown or non-numeric: b, LIFT");
  EXPECT_EQ(app.shaping.slider_values.at("lift"), 1.0f) << "above max: max";
  EXPECT_EQ(app.shaping.slider_values.at("width"), -1.0f) << "below min: min";
  EXPECT_TRUE(tvl::app::wardrobe::garment_refit_due(app));

  const Json state = agent::get_state_json(app);
  EXPECT_EQ(state["body"]["modified"], true);
  EXPECT_EQ(state["modified_bodies"], Json::array({"Body"}));

  // 1e300 fits a double but lies far beyond the largest float, about 3.4e38, and must still end at
  // the slider's maximum of 1.
  EXPECT_EQ(testkit::reply_text(fixture.call("set_sliders", R"({"values": {"hips": 1e300}})")), "set 1 sliders");
  EXPECT_EQ(app.shaping.slider_values.at("hips"), 1.0f) << "an f32 overflow is clamped too";
}

TEST(SetSliders, Refusals) {
  ToolFixture fixture;
  for (const char* arguments : {"{}", R"({"values": [1]})", R"({"values": "lift"})"}) {
    EXPECT_EQ(testkit::refusal_text(fixture.call("set_sliders", arguments)), "missing object argument `values`") << arguments;
  }
  fixture.app.shaping.morph.reset();  // a set is selected but not prepared for a body
  EXPECT_EQ(testkit::refusal_text(fixture.call("set_sliders", R"({"values": {"lift": 1}})")),
            "no slider set is active; load a body first");
  ToolFixture no_set(SetFiles{});
  // The arguments lack values as well, yet the reply speaks of the set, so the check for an active
  // set comes first.
  EXPECT_EQ(testkit::refusal_text(no_set.call("set_sliders", "{}")), "no slider set is active; load a body first");
}

TEST(SliderSelectedForReset, IdsExactlyThenGroupIgnoringAsciiCaseElseAllWithoutIds) {
  config::Slider chest;
  chest.id = "lift";
  chest.group = "Chest";
  config::Slider plain;
  plain.id = "width";
  config::Slider general;
  general.id = "g";
  general.group = "General";
  struct Case {
    const char* rule;
    std::vector<std::string> ids;
    std::optional<std::string> group;
    bool chest, plain, general;
  };
  // Ids and group add up: width plus chest selects both of those sliders. A slider without a group
  // belongs to general. As soon as an id or a group is given the select-all rule is off, so an
  // unmatched LIFT selects nothing and not everything.
  const Case cases[] = {
      {"nothing given: all", {}, std::nullopt, true, true, true},
      {"an id", {"lift"}, std::nullopt, true, false, false},
      {"an id in other case selects nothing", {"LIFT"}, std::nullopt, false, false, false},
      {"general in lower case: no group and General", {}, "general", false, true, true},
      {"a group in other case", {}, "cHEST", true, false, false},
      {"an id and another group", {"width"}, "chest", true, true, false},
      {"a group with a blank", {}, "Chest ", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slider_selected_for_reset(c.ids, c.group, chest), c.chest) << c.rule;
    EXPECT_EQ(slider_selected_for_reset(c.ids, c.group, plain), c.plain) << c.rule;
    EXPECT_EQ(slider_selected_for_reset(c.ids, c.group, general), c.general) << c.rule;
  }
}

TEST(ResetSliders, ResetsTheSelectedSlidersAndSaysWhetherTheBodyStillMoved) {
  struct Case {
    const char* rule;
    std::string arguments;
    std::string answer;
    float lift, width, hips;  // after the reset, from lift 0.7, width 1.5, hips 0.25
  };
  // Whether the body is still modified is judged over all sliders after the reset. With only lift
  // reset, width at 1.5 against its default 0.5 keeps it modified. In the last row the group 3 and
  // the id 7 are not text and are dropped, so width alone is reset.
  const Case cases[] = {
      {"no arguments: all", "{}", "3 sliders reset; the body is no longer modified", 0.1f, 0.5f, 0.0f},
      {"an id", R"({"ids": ["lift"]})", "1 sliders reset; the body is still modified", 0.1f, 1.5f, 0.25f},
      {"an id and another group", R"({"ids": ["lift"], "group": "hips"})",
       "2 sliders reset; the body is still modified", 0.1f, 1.5f, 0.0f},
      {"general in lower case", R"({"group": "general"})", "1 sliders reset; the body is still modified", 0.7f, 0.5f,
       0.25f},
      {"a non-text group counts as absent", R"({"group": 3, "ids": ["width", 7]})",
       "1 sliders reset; the body is still modified", 0.7f, 0.5f, 0.25f},
  };
  for (const Case& c : cases) {
    ToolFixture fixture;
    App& app = fixture.app;
    app.shaping.slider_values = {{"lift", 0.7f}, {"width", 1.5f}, {"hips", 0.25f}};
    EXPECT_EQ(testkit::reply_text(fixture.call("reset_sliders", c.arguments)), c.answer) << c.rule;
    EXPECT_EQ(app.shaping.slider_values.at("lift"), c.lift) << c.rule;
    EXPECT_EQ(app.shaping.slider_values.at("width"), c.width) << c.rule;
    EXPECT_EQ(app.shaping.slider_values.at("hips"), c.hips) << c.rule;
  }
}

TEST(ResetSliders, Refusals) {
  ToolFixture fixture;
  App& app = fixture.app;
  app.shaping.slider_values["lift"] = 0.5f;
  // lift is valid and comes first, yet LIFT refuses the whole call. The value 0.5 checked further
  // down shows that the ids are checked before any slider is written.
  EXPECT_EQ(testkit::refusal_text(fixture.call("reset_sliders", R"({"ids": ["lift", "LIFT"]})")),
            "unknown slider `LIFT`; see get_sliders");
  EXPECT_EQ(testkit::refusal_text(fixture.call("reset_sliders", R"({"group": "Arms"})")), "no slider group `Arms`; see get_sliders");
  EXPECT_EQ(app.shaping.slider_values.at("lift"), 0.5f) << "a refusal changes nothing";

  // selected but not prepared: no sliders at all, so any id is unknown
  app.shaping.morph.reset();
  EXPECT_EQ(testkit::refusal_text(fixture.call("reset_sliders", R"({"ids": ["lift"]})")), "unknown slider `lift`; see get_sliders");
  // With a set selected, a call without arguments is valid even when there is no model, and resets
  // nothing. set_sliders refuses in the same state.
  EXPECT_EQ(testkit::reply_text(fixture.call("reset_sliders")), "0 sliders reset; the body is no longer modified");

  ToolFixture no_set(SetFiles{});
  EXPECT_EQ(testkit::refusal_text(no_set.call("reset_sliders")), "no slider set is active");
}

TEST(GetSliders, RowsInProfileOrderWithStoredValuesAndHiddenIds) {
  ToolFixture fixture;
  App& app = fixture.app;
  // With its value gone from the map, width must be reported at its default, 0.5. hips is marked
  // unavailable and still gets a row, with hidden set.
  app.shaping.slider_values.erase("width");
  app.shaping.slider_values["hips"] = 0.25f;
  app.shaping.unavailable_sliders = {"hips"};
  // Compared as exact text, so key order and indentation count too. 0.1 is stored as a float and
  // written as a double, which gives 0.10000000149011612.
  EXPECT_EQ(testkit::reply_text(fixture.call("get_sliders")),
            R"([
  {
    "id": "lift",
    "label": "Lift",
    "group": "Chest",
    "min": 0.10000000149011612,
    "max": 1.0,
    "default": 0.10000000149011612,
    "value": 0.10000000149011612,
    "hidden": false
  },
  {
    "id": "width",
    "label": "Width",
    "group": null,
    "min": -1.0,
    "max": 2.0,
    "default": 0.5,
    "value": 0.5,
    "hidden": false
  },
  {
    "id": "hips",
    "label": "Hips",
    "group": "Hips",
    "min": 0.0,
    "max": 1.0,
    "default": 0.0,
    "value": 0.25,
    "hidden": true
  }
])");
  app.shaping.morph.reset();
  EXPECT_EQ(testkit::reply_text(fixture.call("get_sliders")), "[]") << "no model: no rows";
}

TEST(ListSliderSets, TheSetsForTheLoadedBodyInOrder) {
  ToolFixture fixture({{"a.corvs", tool_set("A")},
                       {"b.corvs", tool_set("Other", "base\\other.mesh")},
                       {"c.corvs", tool_set("C")}});
  App& app = fixture.app;
  const std::string folder = (fixture.scratch.path() / "configs").string();
  EXPECT_EQ(Json::parse(testkit::reply_text(fixture.call("list_slider_sets"))),
            Json::parse(fmt::format(R"([{{"name": "A", "path": "{0}/a.corvs", "selected": true}},
                                        {{"name": "C", "path": "{0}/c.corvs", "selected": false}}])",
                                    folder)));
  app.shaping.selected_slider_set.reset();
  for (const Json& row : Json::parse(testkit::reply_text(fixture.call("list_slider_sets")))) EXPECT_EQ(row["selected"], false);
  app.shaping.loaded.reset();
  EXPECT_EQ(testkit::reply_text(fixture.call("list_slider_sets")), "[]");
}

TEST(SelectSliderSet, ExactNameAmongTheSetsForTheBody) {
  ToolFixture fixture({{"a.corvs", tool_set("A")},
                       {"b.corvs", tool_set("Elsewhere", "base\\other.mesh")},
                       {"c.corvs", tool_set("C")},
                       {"d.corvs", tool_set("C")}});
  App& app = fixture.app;
  for (const char* name : {"c", "C ", "Elsewhere"}) {
    EXPECT_EQ(testkit::refusal_text(fixture.call("select_slider_set", Json({{"name", name}}).dump())),
              fmt::format("no slider set `{}` for this body", name));
  }
  EXPECT_EQ(testkit::refusal_text(fixture.call("select_slider_set")), "missing string argument `name`");
  EXPECT_EQ(app.shaping.selected_slider_set, 0u);

  app.shaping.slider_values["lift"] = 0.9f;
  EXPECT_EQ(testkit::reply_text(fixture.call("select_slider_set", R"({"name": "C"})")), "Ready")
      << "the status reply: preparing says nothing, so the line as it stands";
  EXPECT_EQ(app.tasks.status.text, "Ready") << "the status line keeps its message";
  // The number is an index into slider_sets. The sets for this body are 0, 2 and 3, so the first C
  // is 2, not its place 1 among them.
  EXPECT_EQ(app.shaping.selected_slider_set, 2u) << "the earlier of two sets named alike";
  EXPECT_TRUE(app.shaping.morph);
  EXPECT_EQ(app.shaping.slider_values.at("lift"), 0.1f) << "prepared: every slider at its default";
}

TEST(SelectSliderSet, WhileATaskRunsTheReplyIsTheBusyText) {
  ToolFixture fixture({{"a.corvs", tool_set("A")}, {"c.corvs", tool_set("C")}});
  App& app = fixture.app;
  app.tasks.busy = "Building mod...";
  app.shaping.slider_values["lift"] = 0.9f;
  // Unlike select_body, this tool is not held back by a running task: it selects and prepares, and
  // the reply names the task.
  EXPECT_EQ(testkit::reply_text(fixture.call("select_slider_set", R"({"name": "C"})")), "busy: Building mod...");
  EXPECT_EQ(app.shaping.selected_slider_set, 1u) << "selected all the same";
  EXPECT_EQ(app.shaping.slider_values.at("lift"), 0.1f) << "and prepared";
}

TEST(ReloadSliderSets, KeepsTheSelectionByFileElseTheFirstForTheBody) {
  testkit::TempFolder home;
  // Must be set before slider_set_folders is called, so that the folder it returns lies under
  // home. home is declared first and so outlives the override.
  testkit::EnvOverride xdg("XDG_CONFIG_HOME", home.path().c_str());
  const fs::path folder = slider_set_folders().back();
  // A hard stop: the test goes on to write and delete files in this folder, which must not be the
  // user's real one.
  ASSERT_TRUE(folder.string().starts_with(home.path().string())) << folder;
  const auto write = [&](const std::string& file, const std::string& text) {
    fs::create_directories(folder);
    // The stream is a temporary, closed at the end of the statement, so the text is written out
    // before the sets are read.
    std::ofstream(folder / file) << text;
  };
  write("a.corvs", tool_set("A"));
  write("b.CORVS", tool_set("B"));
  write("o.corvs", tool_set("Other", "base\\other.mesh"));

  ToolFixture fixture(SetFiles{});
  App& app = fixture.app;
  load_slider_sets(app);
  // The files load in the order a, b, o, so index 1 is B.
  app.shaping.selected_slider_set = 1;
  show_outcome(app, prepare_slider_set(app));
  app.shaping.slider_values["lift"] = 0.5f;

  // 0.corvs sorts first, so A moves to index 1 and B to index 2. Had the reload kept the bare
  // index, A would now be selected; the selection is found again by its file.
  write("0.corvs", tool_set("Zero"));
  write("broken.corvs", "[config\n");
  const Json kept = Json::parse(testkit::reply_text(fixture.call("reload_slider_sets")));
  // Zero, A, B and Other make 4: a set for another body counts, and the broken file shows only
  // under errors.
  EXPECT_EQ(kept["slider_sets"], 4);
  ASSERT_EQ(kept["errors"].size(), 1u);
  EXPECT_NE(kept["errors"][0].get<std::string>().find("broken.corvs"), std::string::npos) << kept;
  EXPECT_EQ(kept["selected"], "B");
  EXPECT_EQ(app.shaping.slider_sets[*app.shaping.selected_slider_set].config.name, "B");
  EXPECT_EQ(app.shaping.slider_values.at("lift"), 0.1f) << "prepared again";

  fs::remove(folder / "b.CORVS");
  const Json first = Json::parse(testkit::reply_text(fixture.call("reload_slider_sets")));
  EXPECT_EQ(first["selected"], "Zero") << "the file is gone: the first set for the body";

  // Only the set for the other body remains: one set is counted, but none can be selected, and the
  // old model must go too.
  for (const char* file : {"0.corvs", "a.corvs"}) fs::remove(folder / file);
  const Json none = Json::parse(testkit::reply_text(fixture.call("reload_slider_sets")));
  std::vector<std::string> keys;
  for (const auto& [key, value] : none.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"slider_sets", "errors", "selected"}));
  EXPECT_EQ(none["slider_sets"], 1);
  EXPECT_TRUE(none["selected"].is_null());
  EXPECT_FALSE(app.shaping.selected_slider_set);
  EXPECT_FALSE(app.shaping.morph);
}

TEST(SliderHelpers, LookupsByIdGroupNameAndPath) {
  ToolFixture fixture({{"a.corvs", tool_set("A")}, {"b.corvs", tool_set("B")}});
  const App& app = fixture.app;
  // A view into app.shaping.slider_sets, so it and the pointers compared below hold only as long
  // as that list is not changed.
  const std::span<const config::Slider> sliders = app.shaping.slider_sets[0].profile[0].slider;
  EXPECT_EQ(find_slider_by_id(sliders, "width"), &sliders[1]);
  EXPECT_EQ(find_slider_by_id(sliders, "Width"), nullptr);
  const std::vector<std::string> ids = {"lift", "nope", "gone"};
  EXPECT_EQ(first_unknown_slider_id(ids, sliders), "nope");
  EXPECT_EQ(first_unknown_slider_id(std::vector<std::string>{"lift"}, sliders), std::nullopt);
  EXPECT_EQ(first_unknown_slider_id(std::vector<std::string>{"lift"}, {}), "lift") << "no sliders: the first id";
  // No slider names General; the group exists because width has none, and so it is gone when there
  // are no sliders.
  EXPECT_TRUE(slider_group_exists(sliders, "GENERAL"));
  EXPECT_TRUE(slider_group_exists(sliders, "hips"));
  EXPECT_FALSE(slider_group_exists(sliders, "Hips "));
  EXPECT_FALSE(slider_group_exists({}, "General"));

  // Candidate indexes into slider_sets. Only sets listed here can be found, and the result is the
  // index itself, 0 for A, not its position 1 in this list.
  const std::vector<size_t> both = {1, 0};
  EXPECT_EQ(find_slider_set_by_name(app.shaping.slider_sets, both, "A"), 0u);
  EXPECT_EQ(find_slider_set_by_name(app.shaping.slider_sets, std::vector<size_t>{1}, "A"), std::nullopt);

  EXPECT_EQ(selected_slider_set_path(app), app.shaping.slider_sets[0].path);
  // The doubled slash and the dot name the same file, so paths have to be brought to one form
  // before they are compared.
  const fs::path doubled = fixture.scratch.path() / "configs//./b.corvs";
  EXPECT_EQ(slider_set_by_path(both, app.shaping.slider_sets, doubled), 1u);
  EXPECT_EQ(slider_set_by_path(both, app.shaping.slider_sets, fixture.scratch.path() / "configs" / "B.corvs"), std::nullopt)
      << "letters compare exactly";
  App empty;
  EXPECT_EQ(selected_slider_set_path(empty), std::nullopt);
}

TEST(GetStateJson, BodySliderSetSlidersAndModifiedBodies) {
  ToolFixture fixture;
  App& app = fixture.app;
  // A body that is not loaded but has slider values kept under its depot path. It is reported by
  // the label of its list row, 3, and not by the path.
  app.body_list.other_bodies["base\\other.mesh"] = {"A", "a.corvs", {{"lift", 1.0f}}};
  app.body_list.loading = true;
  Json state = agent::get_state_json(app);
  EXPECT_EQ(dump_compact(state["body"]),
            R"({"label":"Body","depot_path":"base\\body.mesh","imported":false,"modified":false,"loading":true})");
  EXPECT_EQ(dump_compact(state["slider_set"]),
            fmt::format(R"({{"name":"A","path":"{}","profile":"body"}})", (fixture.scratch.path() / "configs").string()));
  EXPECT_EQ(state["sliders"], get_sliders_rows(app));
  EXPECT_EQ(state["sliders"].size(), 3u);
  EXPECT_EQ(state["modified_bodies"], Json::array({"3"}));

  app.shaping.slider_values["hips"] = 0.5f;
  // hips has moved, but the set has no profile at index 7. The loaded body then counts as
  // unmodified and has no rows, and the move shows again once the index is back at 0.
  app.shaping.profile_index = 7;
  state = agent::get_state_json(app);
  EXPECT_EQ(state["modified_bodies"], Json::array({"3"})) << "the profile index addresses no profile: no model rows";
  EXPECT_TRUE(state["slider_set"]["profile"].is_null());
  EXPECT_EQ(state["sliders"], Json::array());
  app.shaping.profile_index = 0;
  state = agent::get_state_json(app);
  EXPECT_EQ(state["modified_bodies"], Json::array({"3", "Body"}));
  EXPECT_EQ(state["body"]["modified"], true);

  // a set selected but no body loaded: the set's object, no sliders
  app.shaping.loaded.reset();
  app.shaping.morph.reset();
  state = agent::get_state_json(app);
  EXPECT_TRUE(state["body"].is_null());
  EXPECT_TRUE(state["slider_set"].is_object());
  EXPECT_EQ(state["sliders"], Json::array());
}

// [SECTION] list_bodies and set_active_body on the sample game

constexpr size_t kBigBreastsRow = 1;
// A position in the sample game's body list. ListBodies also writes 3 as a literal argument, which
// has to follow a change here.
constexpr size_t kMaleRow = 3;

mcp::ToolReply call_tool(App& app, std::string_view tool, std::string_view arguments) {
  return agent::run_tool(app, tool, Json::parse(arguments));
}

// Follows the body list's order, not the order in which the bodies were ticked.
std::vector<std::string> included_labels(const App& app) {
  std::vector<std::string> labels;
  for (const BodyEntry& entry : app.body_list.entries)
    if (is_included(app, entry)) labels.push_back(entry.label);
  return labels;
}

TEST(ListBodies, OneRowPerBodyInListOrderWithItsTick) {
  testkit::HeadlessApp fixture(testkit::quiet_start_options());
  App& app = fixture.app();
  ASSERT_GT(app.body_list.entries.size(), kMaleRow);
  ASSERT_EQ(testkit::reply_text(call_tool(app, "set_active_body", R"({"body": "3"})")),
            "Player body (masculine) is included in builds");

  const Json rows = Json::parse(testkit::reply_text(call_tool(app, "list_bodies", "{}")));
  ASSERT_EQ(rows.size(), app.body_list.entries.size());
  for (size_t position = 0; position < rows.size(); ++position) {
    EXPECT_EQ(rows[position]["index"], position);
    EXPECT_EQ(rows[position]["label"], app.body_list.entries[position].label);
    EXPECT_EQ(rows[position]["depot_path"], app.body_list.entries[position].depot_path);
    EXPECT_EQ(rows[position]["include"], position == kMaleRow) << position;
  }
  // Built key by key, because Json keeps the order of insertion and the comparison is on the
  // dumped text.
  Json male = Json::object();
  male["index"] = kMaleRow;
  male["label"] = "Player body (masculine)";
  male["depot_path"] = app.body_list.entries[kMaleRow].depot_path;
  male["imported"] = false;
  male["modified"] = false;
  male["group"] = "male_v";
  male["include"] = true;
  male["active"] = true;
  EXPECT_EQ(rows[kMaleRow].dump(), male.dump()) << "keys in this order";
  EXPECT_EQ(rows[0]["group"], "female_v");
  EXPECT_EQ(testkit::reply_text(call_tool(app, "list_bodies", "[1]")), testkit::reply_text(call_tool(app, "list_bodies", "{}")))
      << "arguments play no part";
}

TEST(SetActiveBody, TicksTheBodyNamedByIndexLabelOrDepotPath) {
  testkit::HeadlessApp fixture(testkit::quiet_start_options());
  App& app = fixture.app();
  struct Case {
    const char* rule;
    std::string body;
    std::string answer;
    std::vector<std::string> included;  // the ticked bodies after it, in list order
  };
  const std::string big = app.body_list.entries[kBigBreastsRow].label;
  const std::string male = app.body_list.entries[kMaleRow].label;
  // The rows share one app and build on each other, so their order matters. A call adds a tick and
  // leaves the earlier ones: the third row expects three labels, in list order and not in call
  // order. Naming a ticked body again keeps its tick; it does not toggle.
  std::vector<Case> cases = {
      {"an index with blanks", " 0 ", "Player body (feminine) is included in builds", {"Player body (feminine)"}},
      {"a label in other letter case", "PLAYER BODY (MASCULINE)", male + " is included in builds",
       {"Player body (feminine)", male}},
      {"a depot path with slashes", "/" + app.body_list.entries[kBigBreastsRow].depot_path, big + " is included in builds",
       {"Player body (feminine)", big, male}},
      {"the same body again", "+1", big + " is included in builds", {"Player body (feminine)", big, male}},
  };
  for (Case& c : cases) {
    std::replace(c.body.begin(), c.body.end(), '\\', '/');
    EXPECT_EQ(testkit::reply_text(call_tool(app, "set_active_body", Json{{"body", c.body}}.dump())), c.answer) << c.rule;
    EXPECT_EQ(included_labels(app), c.included) << c.rule;
  }
}

TEST(SetActiveBody, RefusalsChangeNothing) {
  testkit::HeadlessApp fixture(testkit::quiet_start_options());
  App& app = fixture.app();
  const struct {
    const char* rule;
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {"no body", "{}", "missing string argument `body`"},
      {"an index as a number", R"({"body": 0})", "missing string argument `body`"},
      {"arguments that are no object", R"(["0"])", "missing string argument `body`"},
      {"no such body", R"({"body": "nobody"})", "no body matches `nobody`; see list_bodies"},
      {"an index past the list", R"({"body": "999"})", "no body matches `999`; see list_bodies"},
  };
  for (const auto& c : cases) {
    // The probe is taken as text before each call, so a change in what it covers is caught without
    // naming fields here.
    const std::string before = testkit::app_probe(app);
    EXPECT_EQ(testkit::refusal_text(call_tool(app, "set_active_body", c.arguments)), c.refusal) << c.rule;
    EXPECT_EQ(testkit::app_probe(app), before) << c.rule;
  }
}

}  // namespace tvl::app::bodies::tools_test
