/*
 * Runs the `show_window` tool by name against a headless App and judges it by its text reply and
 * by what it does to the App. One table holds calls that succeed, another holds calls that must be
 * refused and leave the App as it was. Each row gets its own WindowFixture, so no window or body
 * from one row reaches the next. Within a row the order is setup, baseline, tool call, comparison.
 * Two smaller tests cover the settings tab parser and the tool's entry in the tool table.
 */
#include "app/shell/main_window/show_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/bodies/imported_bodies.h"
#include "app/project/fingerprint.h"
#include "app/shell/state_snapshot.h"
#include "app/model/agent/tool_row.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::main_window::show_window_test {

namespace fs = std::filesystem;
using testkit::reply_text;

// Game and imported test bodies share this path, so the path cannot tell them apart; the
// `imported` root and the settings record do.
constexpr std::string_view kFemaleDepot =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";

// A headless App without a game, on a recording host handle.
struct WindowFixture {
  // Must stay above `headless`: members are built in declaration order, and the headless App's
  // options take this pointer. The fixture keeps its own share so that tests can read the repaint
  // count.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  App& app() { return headless.app(); }

  // A loaded body in the App's record alone (no meshes): a game body, or the imported body
  // whose record the settings hold.
  void load_body(bool imported) {
    bodies::LoadedBody body;
    body.entry = {.label = "Curvy", .depot_path = std::string(kFemaleDepot), .imported = std::nullopt};
    if (imported) {
      // Only a path; nothing is created on disk here. The entry and the settings record get the
      // same root, so that one can be matched to the other.
      const fs::path root = headless.scratch() / "imported" / "curvy";
      body.entry.imported = root;
      app().settings.imported_bodies.push_back(settings::ImportedBody{
          .label = "Curvy", .depot_path = std::string(kFemaleDepot), .root = root, .source = {}, .source_depot = {},
          .skin = {}});
    }
    app().shaping.loaded = std::move(body);
  }
};

// Without `open` the key is left out, not sent as null, so the tool's own default is tested:
// call("about") gives {"window":"about"}, and call("about", false) adds "open":false. `extra` is
// laid down first, so the parameters replace any `window` or `open` in it.
Json call(std::string_view window, std::optional<bool> open = std::nullopt, Json extra = Json::object()) {
  Json arguments = std::move(extra);
  arguments["window"] = window;
  if (open) arguments["open"] = *open;
  return arguments;
}

// The secondary windows are optionals in `app.windows`, where an empty one means closed, while the
// build pane has an `open` flag. A repaint is required as well, because the replies promise a
// change that only a new frame can show.
TEST(ShowWindow, EachWindowOpensAndClosesThroughItsOwnState) {
  struct Case {
    const char* name;
    std::function<void(WindowFixture&)> before;
    Json arguments;
    std::string answer;
    std::function<bool(const App&)> after;
  };
  const auto nothing = [](WindowFixture&) {};
  const Case cases[] = {
      {"about opens", nothing, call("about"), "about window opened; it appears on the next frame",
       [](const App& app) { return app.windows.about.has_value(); }},
      {"closing about empties the slot while Check for Updates holds it",
       [](WindowFixture& f) { windows::open_updates(f.app().windows); }, call("about", false),
       "about window closed; it goes on the next frame", [](const App& app) { return !(app.windows.about || app.windows.updates); }},
      {"build opens the pane", nothing, call("build"),
       "build pane opened in the main window; it slides up over the right panel's tabs (at once with reduce_motion)",
       [](const App& app) { return app.build.pane.open; }},
      {"build closes the pane", [](WindowFixture& f) { f.app().build.pane.open = true; }, call("build", false),
       "build pane closed; it slides back down", [](const App& app) { return !app.build.pane.open; }},
      {"bodies opens a fresh Manage Bodies", nothing, call("bodies", true),
       "bodies window opened; it appears on the next frame",
       [](const App& app) { return app.windows.manage_bodies == bodies::ManageBodiesState{}; }},
      {"bodies leaves an open Manage Bodies alone",
       [](WindowFixture& f) { f.app().windows.manage_bodies.emplace().selected_rows = {2, 4}; }, call("bodies"),
       "bodies window opened; it appears on the next frame",
       [](const App& app) {
         // Reading through an empty optional is undefined, so the test for a value comes first. A
         // tool that put a new state over the open window would lose the rows 2 and 4 picked in
         // the setup.
         return app.windows.manage_bodies && app.windows.manage_bodies->selected_rows == std::set<size_t>{2, 4};
       }},
      {"bodies closes", [](WindowFixture& f) { f.app().windows.manage_bodies.emplace(); }, call("bodies", false),
       "bodies window closed; it goes on the next frame", [](const App& app) { return !app.windows.manage_bodies; }},
      {"import closes and drops the scan", [](WindowFixture& f) { f.app().windows.import_body.emplace(); },
       call("import", false), "import window closed; it goes on the next frame",
       [](const App& app) { return !app.windows.import_body; }},
      {"edit opens for the loaded imported body", [](WindowFixture& f) { f.load_body(true); }, call("edit"),
       "edit window opened; it appears on the next frame",
       [](const App& app) { return app.windows.edit_body && app.windows.edit_body->name == "Curvy"; }},
      {"edit closes and drops the form",
       [](WindowFixture& f) {
         f.load_body(true);
         bodies::open_edit_body(f.app());
       },
       call("edit", false), "edit window closed; it goes on the next frame",
       [](const App& app) { return !app.windows.edit_body; }},
      {"settings opens keeping its tab",
       [](WindowFixture& f) {
         // Opening fills the optional, so it must come before the tab is set through it. Display
         // is not the tab a newly opened window starts on, so a tool that opened the window anew
         // would be caught.
         windows::open(f.app().windows.settings);
         f.app().windows.settings->tab = SettingsTab::Display;
       },
       call("settings"), "settings window opened; it appears on the next frame",
       [](const App& app) { return app.windows.settings.has_value() && app.windows.settings->tab == SettingsTab::Display; }},
      {"settings opens on the advanced tab", nothing, call("settings", true, Json{{"tab", "advanced"}}),
       "settings window opened; it appears on the next frame",
       [](const App& app) { return app.windows.settings.has_value() && app.windows.settings->tab == SettingsTab::Advanced; }},
      {"a tab that is no text keeps the tab", nothing, call("settings", true, Json{{"tab", 2}}),
       "settings window opened; it appears on the next frame",
       [](const App& app) { return app.windows.settings.has_value() && app.windows.settings->tab == SettingsTab::General; }},
      {"closing settings forgets the cache size and goes back to General",
       [](WindowFixture& f) {
         // Tab and cache size live inside the optional, so emptying it drops both together. The
         // call passes a tab too, which must not keep the window open.
         windows::open(f.app().windows.settings);
         f.app().windows.settings->tab = SettingsTab::Advanced;
         f.app().windows.settings->cache_size = 4096;
       },
       call("settings", false, Json{{"tab", "display"}}), "settings window closed; it goes on the next frame",
       [](const App& app) { return !app.windows.settings.has_value(); }},
      {"wardrobe opens", nothing, call("wardrobe"), "wardrobe window opened; it appears on the next frame",
       [](const App& app) { return app.windows.manage_wardrobe.has_value(); }},
      {"wardrobe closes", [](WindowFixture& f) { windows::open(f.app().windows.manage_wardrobe); }, call("wardrobe", false),
       "wardrobe window closed; it goes on the next frame", [](const App& app) { return !app.windows.manage_wardrobe.has_value(); }},
      {"export_body opens with a body", [](WindowFixture& f) { f.load_body(false); }, call("export_body"),
       "export_body window opened; it appears on the next frame", [](const App& app) { return app.windows.export_body.has_value(); }},
      {"export_body closes", [](WindowFixture& f) { windows::open(f.app().windows.export_body); }, call("export_body", false),
       "export_body window closed; it goes on the next frame", [](const App& app) { return !app.windows.export_body.has_value(); }},
      {"open is true unless a boolean says otherwise", nothing,
       Json{{"window", "wardrobe"}, {"open", "false"}}, "wardrobe window opened; it appears on the next frame",
       [](const App& app) { return app.windows.manage_wardrobe.has_value(); }},
  };
  for (const Case& c : cases) {
    WindowFixture fixture;
    c.before(fixture);
    // Read after the setup, which may ask for repaints of its own. With a count of 2 here, the
    // tool call has to bring it to 3 or more.
    const int repaints = fixture.ctx->repaints;
    EXPECT_EQ(reply_text(agent::run_tool(fixture.app(), "show_window", c.arguments)), c.answer) << c.name;
    EXPECT_TRUE(c.after(fixture.app())) << c.name;
    EXPECT_GT(fixture.ctx->repaints, repaints) << c.name;
  }
}

TEST(ShowWindow, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(WindowFixture&)> before;
    Json arguments;
    std::string refusal;
  };
  const auto nothing = [](WindowFixture&) {};
  // Names match letter by letter: `Settings` is refused although `settings` is a window. A tab
  // text that is unknown refuses the whole call, unlike a tab that is not text, which the table
  // above shows being ignored.
  const Case cases[] = {
      {"the main window is no secondary window", nothing, call("main"), "unknown window `main`"},
      {"nor is it to close", nothing, call("main", false), "unknown window `main`"},
      {"long id texts are not window names", nothing, call("manage_bodies"), "unknown window `manage_bodies`"},
      {"names compare exactly", nothing, call("Settings"), "unknown window `Settings`"},
      {"import opens only through import_body", nothing, call("import", true),
       "import_body opens the Import Body window"},
      {"a tab in another letter case", nothing, call("settings", true, Json{{"tab", "Advanced"}}),
       "unknown settings tab `Advanced`"},
      {"edit without a body", nothing, call("edit"), "load an imported body first"},
      {"edit with a game body", [](WindowFixture& f) { f.load_body(false); }, call("edit"),
       "load an imported body first"},
      {"export_body without a body", nothing, call("export_body"), "Load a body first"},
      {"export_body while busy",
       [](WindowFixture& f) {
         // A body is loaded so that the busy task is the one reason left to refuse; without it the
         // reply could be about the missing body.
         f.load_body(false);
         f.app().tasks.busy = "Building mod...";
       },
       call("export_body"), "Wait for the current task to finish"},
      {"the window is required", nothing, Json{{"open", true}}, "missing string argument `window`"},
      {"as a text", nothing, Json{{"window", 3}}, "missing string argument `window`"},
  };
  for (const Case& c : cases) {
    WindowFixture fixture;
    c.before(fixture);
    App& app = fixture.app();
    // Both baselines are taken after the setup, so the setup's own changes are not blamed on the
    // tool. A side effect would have to escape the state JSON and the project fingerprint to go
    // unseen.
    const std::string state = dump_compact(agent::get_state_json(app));
    const uint64_t fingerprint = project::project_fingerprint(app);
    EXPECT_EQ(reply_text(agent::run_tool(app, "show_window", c.arguments)), "refused: " + c.refusal) << c.name;
    EXPECT_EQ(dump_compact(agent::get_state_json(app)), state) << c.name;
    EXPECT_EQ(project::project_fingerprint(app), fingerprint) << c.name;
  }
}

// Another letter case, a trailing space, an empty text and an unknown word each give nullopt, not
// a default tab, so a caller can tell a bad name from General.
TEST(ParseSettingsTab, OnlyTheThreeLowerCaseNames) {
  EXPECT_EQ(parse_settings_tab("general"), SettingsTab::General);
  EXPECT_EQ(parse_settings_tab("display"), SettingsTab::Display);
  EXPECT_EQ(parse_settings_tab("advanced"), SettingsTab::Advanced);
  for (std::string_view text : {"General", "advanced ", "", "maintenance"})
    EXPECT_EQ(parse_settings_tab(text), std::nullopt) << text;
}

TEST(ShowWindow, TheToolIsInTheTableOnce) {
  // Counted over the whole table: a missing entry ends at 0 and a duplicate at 2, and both fail.
  // The count is needed because the handler check inside the loop would not run at all for a
  // missing entry.
  size_t rows = 0;
  for (const agent::ToolRow& row : agent::tool_table())
    if (row.name == "show_window") {
      ++rows;
      EXPECT_EQ(row.handler, &show_window_tool);
    }
  EXPECT_EQ(rows, 1u);
}

}  // namespace tvl::app::main_window::show_window_test
