/*
 * Creates whole Apps without a window and checks the state that creation leaves behind: linked
 * tools, the first status, the start body, cleaned folders and the log level. Settings,
 * environment and files must be in place before the HeadlessApp is constructed, because creation
 * reads them there. What a frame would do afterwards is driven by hand, by pumping job messages or
 * calling the expansion watch. The list of bodies is also tested on its own through
 * collect_body_entries.
 */
#include "app/base/app.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/wait.h>
#include <unistd.h>

#include "app/shell/frame.h"
#include "app/base/logging.h"
#include "app/kit/settings/user_folders.h"
#include "app/base/tasks.h"
#include "core/base/atomic_file.h"
#include "red4/shared_types.h"
#include "testkit/lib/config_fixtures.h"
#include "testkit/lib/ended_process.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/log_capture.h"

namespace tvl::app::app_test {

namespace fs = std::filesystem;

// The options of a headless App; designated initialisers would leave members unnamed.
testkit::HeadlessAppOptions options(testkit::HeadlessGame game, bool wolvenkit, std::shared_ptr<HostCtx> ctx = nullptr,
                                    std::optional<settings::Settings> stored = std::nullopt) {
  testkit::HeadlessAppOptions o;
  o.game = game;
  o.wolvenkit = wolvenkit;
  o.ctx = std::move(ctx);
  o.settings = std::move(stored);
  return o;
}

// How a case links the game and the CLI, and what create_app must make of it.
struct LinkCase {
  const char* name;
  // Sample comes with the expansion and SampleWithoutExpansion lacks it; None leaves no game to
  // find.
  testkit::HeadlessGame game;
  bool wolvenkit;
  // Writes the game and the CLI of the headless setup into the stored settings, so that the link
  // does not depend on detection.
  bool link_in_settings;
  bool stored_refused;  // the settings name folders that do not check out
  // One flag for both tools: in these cases the game and the CLI are either both linked or both
  // missing.
  bool expect_linked;
};

TEST(CreateApp, LinksTheStoredOrDetectedGameAndCli) {
  // A refused stored folder must not block detection: the second case ends up linked to the
  // detected tools, while the fourth has nothing to fall back on and ends like a start without any
  // settings.
  const LinkCase cases[] = {
      {"stored and valid", testkit::HeadlessGame::Sample, true, true, false, true},
      {"stored and refused, then detected", testkit::HeadlessGame::Sample, true, false, true, true},
      {"detected", testkit::HeadlessGame::SampleWithoutExpansion, true, false, false, true},
      {"stored and refused, nothing detected", testkit::HeadlessGame::None, false, false, true, false},
      {"none", testkit::HeadlessGame::None, false, false, false, false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No CLI from the search path.
    const testkit::TempFolder empty_bin;
    // Must be set before the App is created, as detection runs during creation. The folder is
    // declared first so that it still exists until the old PATH is restored.
    testkit::EnvOverride path("PATH", empty_bin.path().c_str());
    settings::Settings stored;
    stored.check_updates_on_start = false;
    if (c.stored_refused) {
      stored.game_dir = "/nonexistent/Cyberpunk 2077";
      stored.wolvenkit_cli = "/nonexistent/WolvenKit.exe";
    }
    // the start body a linked game loads comes from the cache: what is checked here is the linking;
    // the game without the expansion has no warm cache, so it loads no start body (its cold
    // extraction is not what is checked here)
    if (c.game == testkit::HeadlessGame::SampleWithoutExpansion) stored.on_start = "nothing";
    // Declared before the App so that it catches the messages logged during creation.
    testkit::LogCapture log("info");
    testkit::HeadlessAppOptions o = options(c.game, c.wolvenkit, nullptr, stored);
    o.link_in_settings = c.link_in_settings;
    o.warm_cache = c.game == testkit::HeadlessGame::Sample;
    testkit::HeadlessApp headless(o);
    App& app = headless.app();
    if (c.expect_linked) {
      ASSERT_TRUE(app.env.game);
      EXPECT_EQ(app.env.game->dir, *headless.game_dir());
      EXPECT_EQ(app.env.game->phantom_liberty, c.game == testkit::HeadlessGame::Sample);
      // In the refused case this also shows that the form holds the detected folder and not the
      // stored path that failed.
      EXPECT_EQ(app.settings_form.game_dir_text, headless.game_dir()->string());
      EXPECT_EQ(app.settings_form.game_dir_check, PathCheck::valid());
      ASSERT_TRUE(app.env.wolvenkit_cli);
      EXPECT_EQ(app.env.wolvenkit_cli->exe, headless.wolvenkit()->exe());
      EXPECT_EQ(app.env.wolvenkit_cli->material_depot, settings::data_folder() / "depot");
      EXPECT_EQ(app.settings_form.wolvenkit_cli_text, headless.wolvenkit()->exe().string());
      EXPECT_EQ(app.settings_form.wolvenkit_cli_check, PathCheck::valid());
    } else {
      EXPECT_FALSE(app.env.game);
      EXPECT_FALSE(app.env.wolvenkit_cli);
      // The form is empty even where the settings named a folder: the refused text is not kept,
      // and its check goes back to unchecked instead of showing an error.
      EXPECT_EQ(app.settings_form.game_dir_text, "");
      EXPECT_EQ(app.settings_form.wolvenkit_cli_text, "");
      EXPECT_EQ(app.settings_form.game_dir_check, PathCheck::unchecked());
      EXPECT_EQ(app.settings_form.wolvenkit_cli_check, PathCheck::unchecked());
    }
    // A refused stored folder is dropped without a message.
    EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Info, "Ready"}));
    EXPECT_EQ(log.messages("tavrel::app"), std::vector<std::string>{"Ready"});
  }
}

TEST(CreateApp, InitialState) {
  auto ctx = std::make_shared<testkit::FakeHostCtx>();
  settings::Settings stored;
  stored.check_updates_on_start = false;
  stored.on_start = "nothing";  // no start body, so no task runs
  testkit::HeadlessApp headless(options(testkit::HeadlessGame::Sample, true, ctx, stored));
  App& app = headless.app();
  EXPECT_EQ(app.main_window.ctx, ctx);
  EXPECT_EQ(ctx->font_installs, 1);
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_FALSE(app.tasks.task_run);
  EXPECT_FALSE(app.tasks.last_outcome);
  // Tests for no value, not for false. The first call of watch_phantom_liberty has to count as a
  // change whether the expansion is there or not.
  EXPECT_FALSE(app.env.phantom_liberty_seen);
  EXPECT_FALSE(app.agents.mcp_server);
  EXPECT_FALSE(app.agents.mcp_error);
  EXPECT_EQ(app.main_window.frame_count, 0u);
  EXPECT_TRUE(app.main_window.frame_times.empty());
  // The expansion's bodies wait for the first frame.
  EXPECT_EQ(app.body_list.entries, collect_body_entries({}, false));
  // Both channels exist: a message sent now is there to take.
  send_status(app.tasks.job_sender, "x");
  JobMessage message;
  // Does not wait: the message was queued just above on this same thread, so it is already there.
  EXPECT_EQ(app.tasks.job_receiver.try_recv(message), RecvStatus::Value);
  EXPECT_TRUE(app.agents.tool_sender.receiver_alive());
}

TEST(CreateApp, LoadsTheStartBodyWhenBothToolsAreLinked) {
  testkit::HeadlessAppOptions o = options(testkit::HeadlessGame::Sample, true);
  o.warm_cache = true;  // the start body's load, not its first extraction
  testkit::HeadlessApp headless(o);
  App& app = headless.app();
  ASSERT_FALSE(app.body_list.entries.empty());
  // A copy, so that the checks after pumping do not depend on the list staying as it is.
  const BodyEntry first = app.body_list.entries.front();
  // Creation has only started the load. The busy text and the loading flag are set at once, and
  // both are cleared when pumping applies the result.
  EXPECT_EQ(app.tasks.busy, fmt::format("Loading {}...", first.label));
  EXPECT_TRUE(app.body_list.loading);
  ASSERT_TRUE(headless.pump_until_idle());
  EXPECT_FALSE(app.tasks.busy);
  EXPECT_FALSE(app.body_list.loading);
  EXPECT_EQ(app.tasks.status, (StatusMessage{StatusKind::Info, fmt::format("Loaded {}", first.label)}));
  ASSERT_TRUE(app.shaping.loaded);
  EXPECT_EQ(app.shaping.loaded->entry, first);
  EXPECT_FALSE(app.shaping.loaded->parts.empty());
  // One list of blur weights per part; code that walks both by the same index relies on it.
  EXPECT_EQ(app.shaping.loaded->blur_weights.size(), app.shaping.loaded->parts.size());
  EXPECT_EQ(app.settings.last_body, body_key(first));
  // 0.2 is the distance that the tests of apply_loaded_body expect for a body with no shown part,
  // so a larger one rules out that the camera framed an empty box.
  EXPECT_GT(app.preview.view.camera.live.distance, 0.2f);
}

TEST(CreateApp, WithoutAWindowSkipsTheFonts) {
  testkit::HeadlessApp headless(options(testkit::HeadlessGame::None, false));
  // Creation must cope with a null host context, because nothing can take the fonts then.
  EXPECT_FALSE(headless.app().main_window.ctx);
  EXPECT_EQ(headless.app().tasks.status.text, "Ready");
}

TEST(CreateApp, ADamagedSettingsFileMakesTheNoticeTheFirstStatus) {
  testkit::LogCapture log("info");
  testkit::HeadlessAppOptions o = options(testkit::HeadlessGame::None, false);
  // The text is well-formed TOML, but the value is a string where the setting is a boolean. A
  // wrong type is enough to count as damage.
  o.settings_text = "mcp_on_start = \"yes\"\n";
  testkit::HeadlessApp headless(o);
  const App& app = headless.app();
  EXPECT_EQ(app.tasks.status.kind, StatusKind::Error);
  EXPECT_TRUE(app.tasks.status.text.starts_with("Settings were damaged and have been reset")) << app.tasks.status.text;
  EXPECT_FALSE(app.settings.mcp_on_start);
  const auto lines = log.lines();
  // Looks the line up by the status text, which proves that the log and the status row carry the
  // same notice.
  const auto notice = std::ranges::find_if(lines, [&](const testkit::LogLine& l) { return l.message == app.tasks.status.text; });
  ASSERT_NE(notice, lines.end());
  EXPECT_EQ(notice->level, log::Level::Error);
  EXPECT_EQ(notice->target, "tavrel::app");
  // The notice takes the place of "Ready" and does not just come before it.
  EXPECT_EQ(log.count("Ready"), 0u);
}

TEST(CreateApp, TheTemporariesOfAKilledRunsWritesAreDeletedAtStart) {
  testkit::LogCapture log("info");
  testkit::TempFolder data;
  // The name of a temporary carries the id of the process that wrote it. A file may be deleted
  // only if that process is gone, so the test needs an id that surely belonged to one that has
  // ended.
  const long dead = testkit::ended_process_id();
  const fs::path skin = data.path() / "tavrel/cache/imported/Curvy/skin";
  const fs::path projects = data.path() / "projects";
  struct File {
    fs::path path;
    bool deleted;
  } const files[] = {
      {skin / fmt::format("skin.png.tmp-{}-3", dead), true},
      {skin / "skin.png", false},
      {projects / fmt::format("Body.corv.tmp-{}-9", dead), true},
      {projects / "Body.corv", false},
      {projects / fmt::format("Body.corv.tmp-{}-1", ::getppid()), false},  // its writer still runs
      {data.path() / fmt::format("elsewhere.corv.tmp-{}-1", dead), false},  // no folder the program writes
  };
  // The files must exist before the App is created, since the cleaning is part of its start. write
  // takes paths relative to the scratch folder, hence the conversion.
  for (const File& file : files) data.write(file.path.lexically_relative(data.path()), "x");

  testkit::HeadlessAppOptions o = options(testkit::HeadlessGame::None, false);
  settings::Settings stored;
  stored.on_start = "nothing";
  stored.check_updates_on_start = false;
  // Names the projects folder, which lies outside the program's own "tavrel" folder. Nothing else
  // given to this App mentions it.
  stored.last_project = projects / "Body.corv";
  o.settings = stored;
  o.data_home = data.path();
  testkit::HeadlessApp headless(o);
  for (const File& file : files) EXPECT_EQ(fs::exists(file.path), !file.deleted) << file.path;
  for (const File& file : files) {
    const std::string line = fmt::format("deleted the temporary {} of a write that did not finish", file.path.string());
    // One log line for each deleted file and none for a file that stays, so a file that is kept is
    // not reported by mistake.
    EXPECT_EQ(log.count(line), file.deleted ? 1u : 0u) << file.path;
  }
}

TEST(CreateApp, TheDebugLoggingSettingSwitchesTheRunningLogToDebug) {
  const testkit::TempFolder folder;
  const fs::path logs = folder / "logs";
  settings::Settings stored;
  stored.debug_logging = true;
  stored.check_updates_on_start = false;
  {
    LogOptions log_options;
    log_options.dir = logs;
    // The log has to run before the App is created, because the setting switches a log that is
    // already running. At the end of the scope the App goes first and the logger after it.
    LoggerHandle logger = init_logging_with(log_options);
    ASSERT_TRUE(logger);
    testkit::HeadlessApp headless(options(testkit::HeadlessGame::None, false, nullptr, stored));
    EXPECT_TRUE(log::enabled(log::Level::Debug, "tavrel::app"));
  }
  // The log is shared by the whole process, so no logger is left installed for the tests that
  // follow.
  log::install(nullptr, log::Filter{});
  auto text = read_file_bytes(logs / "tavrel_rCURRENT.log");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("] INFO [tavrel::logging] "), std::string::npos);
  EXPECT_NE(text->find("log level debug\n"), std::string::npos);
  // "Ready" is logged before the level is switched, so the stored setting does not affect what was
  // logged up to then.
  EXPECT_LT(text->find(" Ready\n"), text->find("log level debug\n"));
}

// An imported body replacing `depot_path`.
settings::ImportedBody imported(std::string label, std::string depot_path, fs::path root) {
  settings::ImportedBody body;
  body.label = std::move(label);
  body.depot_path = std::move(depot_path);
  body.root = std::move(root);
  return body;
}

TEST(CollectBodyEntries, GameBodiesThenImportedOnesWithoutTheExpansionsUnlessAsked) {
  // Two of the imports replace the same game body. Both must still be listed next to it: entries
  // are not merged by depot path.
  const std::string female(red4::GAME_BODIES[0].depot_path);
  const std::string ep1_body = "ep1\\characters\\common\\base_bodies\\t0_000_wa_ep1__full.mesh";
  const std::vector<settings::ImportedBody> bodies = {
      imported("Curvy", female, "/cache/imported/curvy"),
      imported("Dogtown body", ep1_body, "/cache/imported/dogtown"),
      imported("Slim", female, "/cache/imported/slim"),
  };
  for (const bool expansion : {false, true}) {
    SCOPED_TRACE(expansion);
    const std::vector<BodyEntry> entries = collect_body_entries(bodies, expansion);
    // With the expansion all three imports are listed; without it the one whose path starts with
    // "ep1" is left out.
    ASSERT_EQ(entries.size(), red4::GAME_BODIES.size() + (expansion ? 3u : 2u));
    for (size_t i = 0; i < red4::GAME_BODIES.size(); ++i) {
      EXPECT_EQ(entries[i].label, red4::GAME_BODIES[i].label);
      EXPECT_EQ(entries[i].depot_path, red4::GAME_BODIES[i].depot_path);
      EXPECT_FALSE(entries[i].imported);
    }
    std::vector<BodyEntry> expected_imports = {{"Curvy", female, fs::path("/cache/imported/curvy")}};
    // Inserted between the other two, because imports keep the order of the settings and are not
    // grouped by expansion.
    if (expansion) expected_imports.push_back({"Dogtown body", ep1_body, fs::path("/cache/imported/dogtown")});
    expected_imports.push_back({"Slim", female, fs::path("/cache/imported/slim")});
    EXPECT_EQ(std::vector<BodyEntry>(entries.begin() + red4::GAME_BODIES.size(), entries.end()), expected_imports);
  }
}

TEST(CollectBodyEntries, AnExpansionPathInAnyCaseAndWithLeadingSeparators) {
  // The first folder decides, after leading separators are skipped and case is ignored: a and b
  // belong to the expansion. In c "ep1" is a deeper folder, so c is the one import that is left.
  const std::vector<settings::ImportedBody> bodies = {
      imported("a", "\\EP1\\characters\\x.mesh", "/a"),
      imported("b", "/ep1/characters/x.mesh", "/b"),
      imported("c", "base\\ep1\\x.mesh", "/c"),
  };
  const std::vector<BodyEntry> entries = collect_body_entries(bodies, false);
  ASSERT_EQ(entries.size(), red4::GAME_BODIES.size() + 1);
  EXPECT_EQ(entries.back().label, "c");
}

TEST(PhantomLibertyWatch, AppliesOnTheFirstFrameAndThenOnlyOnAChange) {
  settings::Settings stored;
  stored.check_updates_on_start = false;
  stored.imported_bodies = {imported("Dogtown body", "ep1\\characters\\x.mesh", "/cache/imported/dogtown")};
  testkit::HeadlessApp headless(options(testkit::HeadlessGame::Sample, true, nullptr, stored));
  App& app = headless.app();
  ASSERT_TRUE(app.env.game && app.env.game->phantom_liberty);
  // The game already has the expansion, yet its body is missing from the list until the first call
  // of the watch.
  EXPECT_EQ(app.body_list.entries.size(), red4::GAME_BODIES.size());

  // Started after creation, so "Ready" is not among the messages compared below.
  testkit::LogCapture log("info");
  watch_phantom_liberty(app);
  EXPECT_EQ(app.env.phantom_liberty_seen, true);
  EXPECT_EQ(app.body_list.entries.size(), red4::GAME_BODIES.size() + 1);
  watch_phantom_liberty(app);
  EXPECT_EQ(log.messages("tavrel::app"), std::vector<std::string>{"Phantom Liberty installed"});

  // Changes the flag directly, in place of linking another game. The next call sees a difference
  // from phantom_liberty_seen, logs it once and rebuilds the list without the body.
  app.env.game->phantom_liberty = false;
  watch_phantom_liberty(app);
  watch_phantom_liberty(app);
  EXPECT_EQ(log.messages("tavrel::app"),
            (std::vector<std::string>{"Phantom Liberty installed", "Phantom Liberty not installed"}));
  EXPECT_EQ(app.body_list.entries.size(), red4::GAME_BODIES.size());
}

TEST(PhantomLibertyWatch, WithoutAGameTheFirstFrameLogsNotInstalled) {
  testkit::HeadlessApp headless(options(testkit::HeadlessGame::None, false));
  testkit::LogCapture log("info");
  watch_phantom_liberty(headless.app());
  watch_phantom_liberty(headless.app());
  // No game counts as not installed. Going from no value to false is a change and is logged, but
  // the second call finds false again and stays silent.
  EXPECT_EQ(log.messages("tavrel::app"), std::vector<std::string>{"Phantom Liberty not installed"});
  EXPECT_EQ(headless.app().env.phantom_liberty_seen, false);
}

TEST(HeadlessApp, PumpUntilIdleAppliesTheWaitingMessages) {
  testkit::HeadlessApp headless(options(testkit::HeadlessGame::None, false));
  App& app = headless.app();
  // The busy text goes from "Working..." to "Halfway..." and then "Still working...". The first
  // function is the work and may send messages on the way, its return value being the last one;
  // the other turns an error text into a message.
  ASSERT_TRUE(start_task(
      app, {.busy_text = "Working..."},
      [](const JobSender& jobs) {
        send_status(jobs, "Halfway...");
        // A status only replaces the busy text. Returning one as the final message leaves the App
        // busy on purpose, so that the time limit is reached.
        return JobMessage{job::Status{"Still working..."}};
      },
      [](std::string error) { return JobMessage{job::Status{error}}; }));
  // No job message so far ends the busy state; pumping gives up at the limit.
  EXPECT_FALSE(headless.pump_until_idle(std::chrono::milliseconds(300)));
  EXPECT_EQ(app.tasks.busy, "Still working...");
  // Clearing the busy text by hand is enough for the App to count as idle, so the next pump
  // succeeds.
  app.tasks.busy.reset();
  EXPECT_TRUE(headless.pump_until_idle());
}

}  // namespace tvl::app::app_test
