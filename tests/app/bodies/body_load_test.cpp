/*
 * Checks how a body comes to be the loaded one, from the request to the state it leaves in App. A
 * request is either refused on the spot or marks the app busy and loading while a worker runs; the
 * worker's result then arrives as a job message, and pumping the messages applies it and clears
 * both marks. A failure at any of these steps has to keep the body that was loaded before. The
 * remaining tests cover the slider edits stored when a body is left, and which body is loaded at
 * start.
 */
#include "app/bodies/body_load.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>

#include "app/base/app.h"
#include "app/bodies/slider_sets.h"
#include "app/shell/job_pump.h"
#include "app/base/jobs.h"
#include "app/base/status_row.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::bodies::body_load_test {

// A body that needs no file: one triangle under `label`.
LoadedBody triangle_body(std::string label) {
  // The depot path is built from the label, so "body" gives base\body.mesh, the path the lift set
  // below is made for. parts, first_lod and uvs run in parallel and need one element for each
  // submesh, even where there are no UVs.
  LoadedBody body;
  body.entry = {label, "base\\" + label + ".mesh", std::nullopt};
  morph::Submesh part;
  part.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  part.indices = {0, 1, 2};
  body.parts = {part};
  body.first_lod = {true};
  body.uvs = {std::nullopt};
  return body;
}


TEST(LoadBody, RefusalsKeepTheLoadedBody) {
  testkit::TempFolder scratch;
  App app;
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = {"Old", "base\\old.mesh", std::nullopt};
  // Stored under the loaded body's key although no slider set is selected. load_body brings the
  // leaving body's edits up to date even in a call that it then refuses, so this entry is gone
  // after the first one.
  app.body_list.other_bodies["base\\old.mesh"] = {"Set", "set.corvs", {{"a", 1.0f}}};

  show_outcome(app, load_body(app, {"Game", "base\\game.mesh", std::nullopt}));
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, "Set the game folder and WolvenKit CLI in File > Settings first"}));
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_FALSE(app.body_list.loading);
  EXPECT_EQ(app.shaping.loaded->entry.label, "Old");
  EXPECT_FALSE(app.body_list.other_bodies.contains("base\\old.mesh")) << "no set selected: the stored edits go";

  // An imported body gets past the check for game folder and CLI, and fails on its folder, which
  // was never created. The error is there on return, without pumping a message, and names the body
  // by its label.
  show_outcome(app, load_body(app, {"Imported", "base\\body.mesh", scratch.path() / "imported"}));
  EXPECT_EQ(app.tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(app.tasks.status.text.starts_with("Could not load Imported: ")) << app.tasks.status.text;
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_EQ(app.shaping.loaded->entry.label, "Old");
}

TEST(LoadBody, StoresTheLeavingBodysMovedValuesAndRemovesThemWhenNoneMoved) {
  testkit::TempFolder scratch;
  scratch.write("configs/set.corvs", testkit::lift_set("Fixture", "base\\body.mesh"));
  App app;
  load_slider_sets_from(app, {scratch.path() / "configs"});
  ASSERT_EQ(app.shaping.slider_sets.size(), 1u) << (app.shaping.slider_set_errors.empty() ? "" : app.shaping.slider_set_errors[0]);
  app.shaping.loaded = triangle_body("body");
  app.shaping.selected_slider_set = 0;
  // Needs the loaded body and the selected set from the two lines above; the morph it prepares is
  // what the slider value below belongs to.
  show_outcome(app, prepare_slider_set(app));
  ASSERT_TRUE(app.shaping.morph) << app.tasks.status.text;
  const std::string key = body_key(app.shaping.loaded->entry);

  app.shaping.slider_values["lift"] = 0.75f;
  // A refused load is enough here: the moved values are stored, yet the same body stays loaded, so
  // the second call below can store its edits again under the same key.
  show_outcome(app, load_body(app, {"Game", "base\\game.mesh", std::nullopt}));  // refused: no tools
  ASSERT_EQ(app.body_list.other_bodies.size(), 1u);
  EXPECT_EQ(app.body_list.other_bodies.at(key), (BodyEdits{"Fixture", scratch.path() / "configs" / "set.corvs", {{"lift", 0.75f}}}));

  // Zero counts as not moved. The value is still present in slider_values, but the whole entry is
  // removed rather than kept with lift at 0.
  app.shaping.slider_values["lift"] = 0.0f;
  show_outcome(app, load_body(app, {"Game", "base\\game.mesh", std::nullopt}));
  EXPECT_TRUE(app.body_list.other_bodies.empty()) << "nothing moved: the stored edits go";
}

TEST(IsBodyModified, LoadedBodyBySlidersOthersByStoredEdits) {
  App app;
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = {"Body", "base\\a.mesh", std::nullopt};
  // The edits are empty on purpose: for a body that is not loaded, having an entry under its key
  // is enough to count as modified.
  app.body_list.other_bodies["base\\b.mesh"] = {};
  EXPECT_FALSE(is_body_modified(app, {"Body", "base\\a.mesh", std::nullopt}));
  EXPECT_TRUE(is_body_modified(app, {"B", "base\\b.mesh", std::nullopt}));
  EXPECT_FALSE(is_body_modified(app, {"C", "base\\c.mesh", std::nullopt}));
  EXPECT_FALSE(is_body_modified(app, {"B", "base\\b.mesh", std::filesystem::path("/imports/b")}))
      << "an imported body's key is its folder";
}

// A runner whose every run throws, as a broken tool bridge would.
class ThrowingRunner final : public red4::WolvenKitRunner {
 public:
  // Throws instead of returning an error in the result, so the load has to survive an exception on
  // the worker, not just an ordinary failure.
  red4::Red4Result<std::string> run(const red4::WolvenKitArgs&) const override {
    throw std::runtime_error("the runner broke");
  }
};

// A headless App on the sample game without the CLI, so no start body loads.
testkit::HeadlessAppOptions game_without_cli(std::optional<std::string> last_body = std::nullopt) {
  // Callers that want a start body switch wolvenkit back on. The update check is off so that it
  // does not run beside the load under test.
  testkit::HeadlessAppOptions options;
  options.wolvenkit = false;
  app::settings::Settings settings;
  settings.check_updates_on_start = false;
  settings.last_body = std::move(last_body);
  options.settings = settings;
  return options;
}

TEST(StartBodyLoad, AWorkerThatThrowsStillEndsTheLoad) {
  testkit::HeadlessApp headless(game_without_cli());
  App& app = headless.app();
  ASSERT_FALSE(app.tasks.busy);
  ASSERT_FALSE(app.body_list.entries.empty());
  // The runner is handed in directly, which is why this load can start although the app has no
  // CLI.
  start_body_load(app, app.body_list.entries[0], std::make_shared<ThrowingRunner>());
  EXPECT_EQ(app.tasks.busy, fmt::format("Loading {}...", app.body_list.entries[0].label));
  EXPECT_TRUE(app.body_list.loading);
  ASSERT_TRUE(headless.pump_until_idle());
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_FALSE(app.body_list.loading);
  EXPECT_FALSE(app.shaping.loaded);
  // The "internal error: " prefix marks a caught exception. The text says "body" and not the
  // label, because a failed job::BodyLoaded carries only an error string.
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Error, "Could not load body: internal error: the runner broke"}));
}

TEST(BodyLoaded, AppliedInArrivalOrderWhicheverWasAskedForLast) {
  testkit::TempFolder scratch;
  // Applying a body records it as last_body in the settings. These are plain App objects without
  // the headless kit around them, so the settings path is pointed into the scratch folder before
  // the first one is made.
  testkit::EnvOverride settings_env("TVL_SETTINGS", (scratch.path() / "settings.toml").c_str());
  struct Case {
    const char* rule;
    std::vector<std::optional<std::string>> arrivals;  // a label, or none for a failed load
    std::optional<std::string> loaded;
    StatusMessage status;
  };
  const Case cases[] = {
      {"the last to arrive stays", {"B", "A"}, "A", {StatusKind::Info, "Loaded A"}},
      {"a failure after a body keeps that body", {"A", std::nullopt}, "A",
       {StatusKind::Error, "Could not load body: no such mesh"}},
      {"a body after a failure", {std::nullopt, "B"}, "B", {StatusKind::Info, "Loaded B"}},
  };
  for (const Case& c : cases) {
    App app;
    // Sets by hand what start_body_load would leave behind, so the messages can be sent in a
    // chosen order without a worker. In the first case B arrives, then A replaces it, although the
    // busy text names B: a result is not matched against the load that is pending.
    app.tasks.busy = "Loading B...";
    app.body_list.loading = true;
    for (const auto& label : c.arrivals) {
      if (label) {
        ASSERT_TRUE(app.tasks.job_sender.send(job::BodyLoaded{triangle_body(*label)}));
      } else {
        ASSERT_TRUE(app.tasks.job_sender.send(job::BodyLoaded{std::unexpected(std::string("no such mesh"))}));
      }
    }
    // One call handles everything queued, so both arrivals are applied before the checks.
    pump_job_messages(app);
    EXPECT_FALSE(app.tasks.busy) << c.rule;
    EXPECT_FALSE(app.body_list.loading) << c.rule;
    ASSERT_EQ(app.shaping.loaded.has_value(), c.loaded.has_value()) << c.rule;
    if (c.loaded) {
      EXPECT_EQ(app.shaping.loaded->entry.label, *c.loaded) << c.rule;
    }
    EXPECT_EQ(app.tasks.status, c.status) << c.rule;
  }
}

TEST(LoadStartBody, TheLastBodyWhenListedElseTheFirst) {
  const std::vector<BodyEntry> listed = collect_body_entries({}, true);
  ASSERT_GE(listed.size(), 3u);
  struct Case {
    const char* rule;
    std::optional<std::string> last_body;
    size_t row;
  };
  // The last case adds the leading slash that set_active_body accepts. Here the stored key is not
  // normalized, so it matches no row and the first body loads.
  const Case cases[] = {
      {"the last body", body_key(listed[2]), 2},
      {"no last body", std::nullopt, 0},
      {"a last body no longer listed", "base\\gone.mesh", 0},
      {"the key compares byte for byte", "/" + body_key(listed[2]), 0},
  };
  // the cases share one extraction cache: each body is taken out of the game once
  testkit::TempFolder data;
  for (const Case& c : cases) {
    testkit::HeadlessAppOptions options = game_without_cli(c.last_body);
    // The start load needs the game and the CLI, and game_without_cli switched the CLI off.
    options.wolvenkit = true;
    options.data_home = data.path();
    testkit::HeadlessApp headless(options);  // create_app loads the start body
    App& app = headless.app();
    ASSERT_EQ(app.body_list.entries, listed) << c.rule;
    // Already busy before any pumping, because the load began while the app was being created; the
    // body itself is there only after the pump below.
    EXPECT_EQ(app.tasks.busy, fmt::format("Loading {}...", listed[c.row].label)) << c.rule;
    ASSERT_TRUE(headless.pump_until_idle()) << c.rule;
    ASSERT_TRUE(app.shaping.loaded) << c.rule << ": " << app.tasks.status.text;
    EXPECT_EQ(app.shaping.loaded->entry, listed[c.row]) << c.rule;
    // The key of the body that did load replaces the stored one, so a stale base\gone.mesh does
    // not survive the start.
    EXPECT_EQ(app.settings.last_body, body_key(listed[c.row])) << c.rule;
  }
}

TEST(LoadStartBody, NothingWithoutBothToolsWithABodyOrWhileBusy) {
  struct Case {
    const char* rule;
    bool game, cli, loaded, busy;
  };
  // Each case breaks exactly one condition and meets the other three, so a failure points to the
  // check that was lost.
  const Case cases[] = {
      {"no game folder", false, true, false, false},
      {"no CLI", true, false, false, false},
      {"a body is loaded", true, true, true, false},
      {"a task is busy", true, true, false, true},
  };
  for (const Case& c : cases) {
    App app;
    // One body is listed, so an empty list cannot be the reason that nothing loads.
    app.body_list.entries = {{"Body", "base\\body.mesh", std::nullopt}};
    if (c.game) app.env.game = red4::GameInstall{"/games/cp", false};
    if (c.cli) app.env.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>("/tools/WolvenKit.CLI");
    if (c.loaded) app.shaping.loaded = triangle_body("Loaded");
    if (c.busy) app.tasks.busy = "Building mod...";
    // Planted to show that a start load that does not apply stays silent: even show_outcome must
    // leave this text alone.
    app.tasks.status = status_info("Ready");
    show_outcome(app, load_start_body(app));
    EXPECT_EQ(app.tasks.busy, c.busy ? std::optional<std::string>("Building mod...") : std::nullopt) << c.rule;
    EXPECT_FALSE(app.body_list.loading) << c.rule;
    EXPECT_EQ(app.tasks.status.text, "Ready") << c.rule;
  }
}

}  // namespace tvl::app::bodies::body_load_test
