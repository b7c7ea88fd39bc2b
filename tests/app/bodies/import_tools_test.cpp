/*
 * Runs the agent tools remove_bodies, edit_body and import_body through agent::run_tool on a
 * headless App and checks the reply text together with what the App did. Refusals are tested by
 * snapshot: the state JSON and the settings file's text are taken before the call and must be
 * equal after it. Accepted calls may just start work, so their tests read the reply or busy text
 * at once and pump the App until idle afterwards. The Imported fixture gives the starting point:
 * one imported body on disk, in the settings and, unless told otherwise, loaded.
 */
#include "app/bodies/import_tools.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/bodies/body_import.h"
#include "app/bodies/body_load.h"
#include "app/kit/settings/settings_file.h"
#include "app/shell/state_snapshot.h"
#include "app/base/status_row.h"
#include "core/base/atomic_file.h"
#include "red4/shared_types.h"
#include "testkit/lib/game_tree.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::bodies::import_tools_test {

namespace fs = std::filesystem;

// The body the fixture's record replaces. The rename test feeds the same path back in upper case.
constexpr std::string_view kFemaleDepot =
    "base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full.mesh";

// With tools false the App has neither a game nor WolvenKit, the state in which import_body must
// point to the settings instead of scanning.
testkit::HeadlessAppOptions quiet_start(bool tools = true) {
  testkit::HeadlessAppOptions options = testkit::quiet_start_options();
  if (!tools) {
    options.game = testkit::HeadlessGame::None;
    options.wolvenkit = false;
  }
  return options;
}

// An App with one imported body (the skin fixture's folder, copied under imported/) loaded.
struct Imported {
  testkit::HeadlessApp headless;
  // Stands before sources because members are initialised in declaration order and sources is
  // built from tree.root().
  testkit::GameTree tree{false};
  fs::path sources = tree.root() / "sources";
  fs::path root;
  // The folder is copied first, then the record is added, saved and listed, so the body is on disk
  // before anything tries to load it. gtest's ASSERT_ macros cannot be used in a constructor, so a
  // failed setup throws instead.
  explicit Imported(bool load = true) : headless(quiet_start()) {
    auto written = testkit::write_skin_fixtures(sources, 7);
    if (!written) throw std::runtime_error(written.error());
    root = imported_folder() / "curvy";
    // Makes just the parent; the recursive fs::copy creates root itself.
    fs::create_directories(root.parent_path());
    fs::copy(sources / testkit::kSkinFixtureBody, root, fs::copy_options::recursive);
    App& app = headless.app();
    app.settings.imported_bodies.push_back(
        settings::ImportedBody{.label = "Curvy", .depot_path = std::string(kFemaleDepot), .root = root,
                               .source = {}, .source_depot = {}, .skin = {}});
    // Gives settings_text() a file that already holds the record, so a refused call that changed
    // the stored record shows up as a difference.
    settings::save_settings(app.settings);
    rebuild_body_list(app);
    if (load) {
      // The rebuilt list ends with the imported body, so back() is Curvy.
      show_outcome(app, load_body(app, app.body_list.entries.back()));
      if (!headless.pump_until_idle()) throw std::runtime_error("still busy");
    }
  }
  App& app() { return headless.app(); }
  // Gives the read error's text when the file cannot be read, so a settings file that vanishes
  // during a call also makes the comparison fail.
  std::string settings_text() const {
    auto text = read_file_bytes(headless.settings_file());
    return text ? *text : text.error();
  }
};

TEST(RemoveBodiesTool, RefusalsChangeNothing) {
  Imported fixture;
  App& app = fixture.app();
  struct Case {
    const char* name;
    Json arguments;
    std::optional<std::string> busy;
    std::string error;
  };
  // The busy case has valid arguments, so busy is its one reason to refuse. In the last two cases
  // Curvy is a valid match and the other entry is not: the whole call is refused, and Curvy's
  // folder must still be there.
  const Case cases[] = {
      {"busy first", {{"bodies", {"Curvy"}}}, "Building...", "busy: Building...; poll get_state until busy is null"},
      {"no array", Json::object(), {}, "missing array argument `bodies`"},
      {"no text in it", {{"bodies", {1, 2}}}, {}, "missing array argument `bodies`"},
      {"unknown", {{"bodies", {"Curvy", "nobody"}}}, {}, "no body matches `nobody`; see list_bodies"},
      {"a game body", {{"bodies", {"Curvy", std::string(red4::GAME_BODIES[0].label)}}}, {},
       std::string(red4::GAME_BODIES[0].label) + " is a game body; it cannot be removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the snapshot because the state includes busy; in the other order the test's own
    // change would make the two snapshots differ.
    app.tasks.busy = c.busy;
    const Json before = agent::get_state_json(app);
    const std::string settings_before = fixture.settings_text();
    EXPECT_EQ(testkit::reply_text(agent::run_tool(app, "remove_bodies", c.arguments)), "refused: " + c.error);
    EXPECT_EQ(agent::get_state_json(app), before);
    EXPECT_EQ(fixture.settings_text(), settings_before);
    EXPECT_TRUE(fs::exists(fixture.root));
  }
  app.tasks.busy.reset();

  // the removal unloads the body and the start body starts loading at once
  EXPECT_EQ(testkit::reply_text(agent::run_tool(app, "remove_bodies", {{"bodies", {"curvy"}}})),
            "busy: Loading " + std::string(red4::GAME_BODIES[0].label) + "...");
  // The reply says busy because of the start body's load, but the removal is already complete:
  // record and folder are gone before anything is pumped.
  EXPECT_TRUE(app.settings.imported_bodies.empty());
  EXPECT_FALSE(fs::exists(fixture.root));
  EXPECT_TRUE(fixture.headless.pump_until_idle());
}

TEST(EditBodyTool, RefusalsLeaveEditBodyClosedAndChangeNothing) {
  Imported fixture;
  App& app = fixture.app();
  struct Case {
    const char* name;
    Json arguments;
    std::string error;
  };
  // The blank name is a space, a tab and a space, so a test for an empty string alone would let it
  // through.
  const Case cases[] = {
      {"unknown body", {{"replaces", "Player body (tall)"}}, "unknown body `Player body (tall)`"},
      {"blank name", {{"name", " \t "}}, "the name cannot be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json before = agent::get_state_json(app);
    const std::string settings_before = fixture.settings_text();
    EXPECT_EQ(testkit::reply_text(agent::run_tool(app, "edit_body", c.arguments)), "refused: " + c.error);
    EXPECT_FALSE(app.windows.edit_body);
    EXPECT_EQ(agent::get_state_json(app), before);
    EXPECT_EQ(fixture.settings_text(), settings_before);
  }
  // The name is valid here, which leaves busy as the reason for the refusal.
  app.tasks.busy = "Building...";
  EXPECT_EQ(testkit::reply_text(agent::run_tool(app, "edit_body", {{"name", "X"}})),
            "refused: busy: Building...; poll get_state until busy is null");
  app.tasks.busy.reset();

  // a rename with the depot path of the body it already replaces, in upper case
  std::string upper(kFemaleDepot);
  // The cast to unsigned char is needed because std::toupper has undefined behaviour for negative
  // values other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(testkit::reply_text(agent::run_tool(app, "edit_body", {{"name", "Renamed"}, {"replaces", upper}})),
            "Updated Renamed");
  // The update was reported at once instead of as a running job, so the upper-case path counted as
  // the body already replaced and nothing had to be rebuilt.
  EXPECT_EQ(app.settings.imported_bodies.at(0).label, "Renamed");
  EXPECT_TRUE(fixture.headless.pump_until_idle());
}

TEST(EditBodyTool, NeedsAnImportedBodyLoaded) {
  // The record and its folder exist, but the body is not loaded. edit_body works on the loaded
  // body, so a record alone is not enough.
  Imported fixture(false);
  App& app = fixture.app();
  const Json before = agent::get_state_json(app);
  const std::string settings_before = fixture.settings_text();
  EXPECT_EQ(testkit::reply_text(agent::run_tool(app, "edit_body", {{"name", "X"}})), "refused: load an imported body first");
  EXPECT_FALSE(app.windows.edit_body);
  EXPECT_EQ(agent::get_state_json(app), before);
  EXPECT_EQ(fixture.settings_text(), settings_before);
}

TEST(ImportBodyTool, RefusalsChangeNothing) {
  Imported fixture(false);
  App& app = fixture.app();
  const std::string archive = (fixture.sources / testkit::kSkinFixtureArchive).string();
  struct Case {
    const char* name;
    Json arguments;
    std::optional<std::string> busy;
    std::string error;
  };
  // The first case pairs busy with a relative path, which would be refused on its own; the
  // expected text shows that busy is checked first. The NUL case needs explicit lengths, or the
  // strings would end at the NUL: 12 characters, the NUL and 10 more make 23, and the message is
  // those 23 plus two backquotes and 52 characters of text, 77 in all.
  const Case cases[] = {
      {"busy first", {{"path", "relative.archive"}}, "Building...",
       "busy: Building...; poll get_state until busy is null"},
      {"busy with import", {{"path", archive}, {"import", true}}, "Building...",
       "busy: Building...; poll get_state until busy is null"},
      {"no path", Json::object(), {}, "missing string argument `path`"},
      {"path not a text", {{"path", 3}}, {}, "missing string argument `path`"},
      {"relative", {{"path", "relative.archive"}, {"import", true}}, {},
       "`relative.archive` must be an absolute path"},
      {"a NUL", {{"path", std::string("/x/body.mesh\0/../b.mesh", 23)}, {"import", true}}, {},
       std::string("`/x/body.mesh\0/../b.mesh` must be an absolute path without control characters", 77)},
      {"a line break", {{"path", "/x/a\nb.archive"}}, {}, "`/x/a\nb.archive` must be an absolute path without control characters"},
      {"a missing mesh is not found, never a body named after its folder",
       {{"path", "/no/such/folder/body.mesh"}, {"import", true}}, {}, "not found: /no/such/folder/body.mesh"},
      {"a missing folder", {{"path", "/no/such/folder"}}, {}, "not found: /no/such/folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.tasks.busy = c.busy;
    const Json before = agent::get_state_json(app);
    const std::string settings_before = fixture.settings_text();
    EXPECT_EQ(testkit::reply_text(agent::run_tool(app, "import_body", c.arguments)), "refused: " + c.error);
    EXPECT_FALSE(app.windows.import_body);
    EXPECT_EQ(agent::get_state_json(app), before);
    EXPECT_EQ(fixture.settings_text(), settings_before);
    // skin_body is the name the fixture archive's body is imported under, so this folder would
    // appear if the busy case with import true had gone ahead.
    EXPECT_FALSE(fs::exists(imported_folder() / "skin_body"));
  }
  app.tasks.busy.reset();
}

TEST(ImportBodyTool, ScanAnswersAndTheWindowState) {
  Imported fixture(false);
  App& app = fixture.app();
  const fs::path archive = fixture.sources / testkit::kSkinFixtureArchive;
  const std::string answer = testkit::reply_text(agent::run_tool(app, "import_body", {{"path", archive.string()}}));
  const Json parsed = Json::parse(answer);
  ASSERT_EQ(parsed["found"].size(), 1u) << answer;
  const Json& row = parsed["found"][0];
  // The keys are compared in sequence, replaces first, so a reply with the same fields in another
  // order fails here.
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"replaces", "detected", "name", "selected", "morphtarget", "source"}));
  EXPECT_EQ(row["replaces"], red4::GAME_BODIES[0].label);
  EXPECT_EQ(row["name"], "skin_body");
  EXPECT_EQ(row["selected"], true);
  EXPECT_EQ(row["source"], archive.string());
  EXPECT_TRUE(parsed["error"].is_null());
  // A scan without import also opens the import window on the same archive. It finishes inside the
  // call, which is why busy is empty without any pumping.
  ASSERT_TRUE(app.windows.import_body);
  EXPECT_EQ(app.windows.import_body->source, archive);
  EXPECT_FALSE(app.tasks.busy);

  // a damaged archive: no rows and the scan's error
  const fs::path damaged = fixture.tree.write("damaged.archive", "RDAR" + std::string(60, '\xFF'));
  // The file exists and its path is absolute, so the call is not refused; the 64 bytes fail in the
  // scan, and that failure arrives as `error` inside a normal reply.
  const Json broken = Json::parse(testkit::reply_text(agent::run_tool(app, "import_body", {{"path", damaged.string()}})));
  EXPECT_TRUE(broken["found"].empty());
  EXPECT_TRUE(broken["error"].is_string());

  EXPECT_EQ(testkit::reply_text(agent::run_tool(app, "import_body", {{"path", "relative.archive"}})),
            "refused: `relative.archive` must be an absolute path");
  app.tasks.busy = "Building...";
  EXPECT_EQ(testkit::reply_text(agent::run_tool(app, "import_body", {{"path", archive.string()}})),
            "refused: busy: Building...; poll get_state until busy is null");
  app.tasks.busy.reset();

  // import true starts the import
  app.windows.import_body.reset();
  (void)agent::run_tool(app, "import_body", {{"path", archive.string()}, {"import", true}});
  // The window was closed just before the call, so this shows that import true does not open one
  // itself.
  EXPECT_FALSE(app.windows.import_body);
  EXPECT_EQ(app.tasks.busy, "Importing skin_body...");
  ASSERT_TRUE(fixture.headless.pump_until_idle());
  EXPECT_EQ(app.tasks.status.text, "Imported skin_body");
}

TEST(ImportBodyTool, ImportingClosesAWindowLeftOpenByAnEarlierScan) {
  Imported fixture(false);
  App& app = fixture.app();
  const fs::path archive = fixture.sources / testkit::kSkinFixtureArchive;
  (void)agent::run_tool(app, "import_body", {{"path", archive.string()}});
  // Makes sure there is a window to close; otherwise the check after the import would prove
  // nothing.
  ASSERT_TRUE(app.windows.import_body);

  (void)agent::run_tool(app, "import_body", {{"path", archive.string()}, {"import", true}});
  // its IMPORT would import the same bodies a second time
  EXPECT_FALSE(app.windows.import_body);
  EXPECT_EQ(app.tasks.busy, "Importing skin_body...");
  ASSERT_TRUE(fixture.headless.pump_until_idle());
  EXPECT_EQ(app.tasks.status.text, "Imported skin_body");
}

TEST(ImportBodyTool, WithoutTheToolsTheErrorStatus) {
  // /x.archive is absolute and the missing tools are what the reply names, not a missing file, so
  // the tools are checked before the path is looked up on disk.
  testkit::HeadlessApp headless(quiet_start(false));
  EXPECT_EQ(testkit::reply_text(agent::run_tool(headless.app(), "import_body", {{"path", "/x.archive"}})),
            "refused: error: Set the game folder and WolvenKit CLI in File > Settings first");
}

}  // namespace tvl::app::bodies::import_tools_test
