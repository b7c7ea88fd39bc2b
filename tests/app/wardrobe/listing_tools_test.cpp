// The listing's agent tools (scan_garments, list_garments), the wardrobe tools' shared helpers
// and the `wardrobe` key of get_state.
#include "app/wardrobe/listing_tools.h"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/model/project/groups.h"
#include "app/shell/state_snapshot.h"
#include "app/wardrobe/listing.h"
#include "app/model/wardrobe/wardrobe.h"
#include "app/wardrobe/wardrobe_args.h"
#include "red4/shared_types.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::wardrobe::listing_tools_test {

// These three are picked by position in GARMENT_SOURCES, so reordering that table changes what the
// tests compare. FindScanPreset below pins two of them: entry 1 must carry the base game's
// masculine label and entry 3 the Phantom Liberty masculine one.
const std::string kPwa(GARMENT_SOURCES[0].regex);
const std::string kPma(GARMENT_SOURCES[1].regex);
const std::string kEp1Pma(GARMENT_SOURCES[3].regex);
// The two bodies stand for the two outcomes of group resolution: the first path belongs to Male V,
// who has a wardrobe, the second to an NPC group, which has none and whose id is `npc:` followed
// by this path.
constexpr std::string_view kMaleBody = "base\\characters\\common\\player_base_bodies\\player_man_average\\t0_000_pma_base__full.mesh";
constexpr std::string_view kNpcWoman = "base\\characters\\common\\base_bodies\\woman_average\\t0_000_wa_base__full.mesh";

// Runs the tool by its name through the dispatcher instead of calling the handler, so a tool that
// is not registered under this name fails here too. The arguments are JSON text, as each case
// table spells them.
mcp::ToolReply call(App& app, std::string_view tool, std::string_view arguments) {
  return agent::run_tool(app, tool, Json::parse(arguments));
}

// Replaces whatever was loaded with a fresh value and fills in only its list entry. The depot path
// is what the tests need, because the body's group and the fit note are worked out from it; no
// mesh is read.
void load(App& app, std::string_view depot_path) {
  app.shaping.loaded.emplace();
  app.shaping.loaded->entry = BodyEntry{"a body", std::string(depot_path), std::nullopt};
}

// A headless App without a game folder, so every path of the program lies in its scratch
// folder; tests link a game folder and a CLI that do not exist, so a listing fails at once.
struct Fixture {
  // Starts with neither game nor CLI, which is the state the "no tools" refusals need. Tests that
  // want a scan to start call link_missing_tools first.
  testkit::HeadlessApp headless{{.game = testkit::HeadlessGame::None, .wolvenkit = false}};
  App& app() { return headless.app(); }
  // Writes the links straight into the environment. The scan tool then accepts the request and
  // starts the listing, which fails in its task because nothing exists at these paths. This lets a
  // test see the state right after the start and again after the failure, without a real game.
  void link_missing_tools() {
    app().env.game = red4::GameInstall{headless.scratch() / "no game", false};
    app().env.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>(headless.scratch() / "no cli" / "WolvenKit.CLI");
  }
  // The body of the destructor runs before `headless` is destroyed, so a listing that is still
  // running ends while its App exists. It has to be an EXPECT, as GoogleTest's ASSERT macros
  // cannot be used in a destructor.
  ~Fixture() { EXPECT_TRUE(headless.pump_until_idle()); }
};

// [SECTION] Helpers

TEST(FindScanPreset, MatchesALabelIgnoringAsciiCaseOnly) {
  // This is an ASSERT because the next line dereferences the result. The label must match as a
  // whole: the cases below show that a trailing space, a label cut short and an empty string each
  // find nothing.
  ASSERT_TRUE(find_scan_preset("player MASCULINE garments (_pma_)"));
  EXPECT_EQ(find_scan_preset("player MASCULINE garments (_pma_)")->regex, kPma);
  EXPECT_EQ(find_scan_preset("Phantom Liberty masculine garments (_pma_)")->regex, kEp1Pma);
  EXPECT_FALSE(find_scan_preset("Player masculine garments (_pma_) "));
  EXPECT_FALSE(find_scan_preset("Player masculine garments"));
  EXPECT_FALSE(find_scan_preset(""));
}

// `live` is the group whose garments the Wardrobe lists now and `loaded` the depot path of the
// loaded body. They are set apart from each other, so a case can have a listed group without a
// body, or an NPC body while Female V's list is still there.
struct GroupCase {
  std::string_view rule;
  std::optional<bodies::BodyGroup> live;
  std::optional<std::string_view> loaded;
  std::string arguments;
  std::string expected;  // the group's id, or the refusal
};

// A named group is taken first, else the loaded body's group, and the result must be a V group
// that equals the listed one. An NPC group gets its own refusal whether it was named or loaded,
// even though it also differs from the listed group.
TEST(ResolveWardrobeGroup, PassesOnlyTheListedVGroup) {
  const std::vector<GroupCase> cases = {
      {"the loaded body's group, listed", bodies::BodyGroup::male_v(), kMaleBody, "{}", "male_v"},
      {"named and listed", bodies::BodyGroup::female_v(), std::nullopt, R"({"group": "female_v"})", "female_v"},
      {"the other V group", bodies::BodyGroup::male_v(), kMaleBody, R"({"group": "female_v"})",
       "the Wardrobe lists Male V's garments now; load one of Female V's bodies to list its own"},
      {"no listed group", std::nullopt, std::nullopt, R"({"group": "male_v"})",
       "the Wardrobe lists no group's garments now; load one of Male V's bodies to list its own"},
      {"an NPC group named", bodies::BodyGroup::female_v(), std::nullopt, fmt::format(R"({{"group": "{}"}})", "NPC woman (average)"),
       "NPC woman (average) is an NPC group: it has no wardrobe (Corvane refits V's garments only)"},
      {"an NPC body loaded", bodies::BodyGroup::female_v(), kNpcWoman, "{}",
       "NPC woman (average) is an NPC group: it has no wardrobe (Corvane refits V's garments only)"},
      {"nothing loaded, nothing named", bodies::BodyGroup::female_v(), std::nullopt, "{}",
       "load a body first, or name a group"},
      {"a name of no group", bodies::BodyGroup::female_v(), std::nullopt, R"({"group": "nobody"})",
       "no group `nobody`: female_v, male_v, or an NPC body's name or depot path (see get_state's groups)"},
  };
  // Each case gets its own App, so no loaded body or live group carries over to the next one.
  for (const GroupCase& c : cases) {
    App app;
    app.body_list.live_group = c.live;
    if (c.loaded) load(app, *c.loaded);
    auto group = resolve_wardrobe_group(app, Json::parse(c.arguments));
    // Folds both outcomes into one string, the group's id on success and the refusal otherwise, so
    // one `expected` column covers every case. A refusal where an id was expected then shows its
    // text in the failure message.
    EXPECT_EQ(group ? bodies::body_group_id(*group) : group.error(), c.expected) << c.rule;
  }
}

// Covers four kinds of row: a ticked expansion garment, a ticked one that cannot be refit, an
// unticked one and an imported one. Garments are ticked when they are merged, which is why the
// coat and the boots read `include` true without any tick call.
TEST(GarmentListRow, SourceImportedRefitAndTheReason) {
  WardrobeState wardrobe = new_wardrobe_state();
  wardrobe.wardrobe_body_kind = BodyKind::Feminine;
  set_phantom_liberty(wardrobe, true);
  // All garments share the same local mesh paths because the row shows only the depot path, from
  // which the name, the type and the game's source are derived.
  const auto file = [](std::string path) { return red4::GarmentFile{std::move(path), "/c/x.mesh", "/c/x.glb"}; };
  merge_game_garments(wardrobe, std::vector{file("ep1\\characters\\garment\\a\\t2_001_pwa_coat.mesh"),
                                            file("base\\characters\\garment\\a\\h2_001_pwa_helmet.mesh"),
                                            file("base\\characters\\garment\\a\\l1_001_pwa_pants.mesh")});
  // The path starts with `ep1`, yet the row must say "My Mod": for an imported garment the mod's
  // name wins over the source its path would suggest.
  merge_mod_garments(wardrobe, "My Mod", std::vector{file("ep1\\characters\\garment\\b\\s1_001_pwa_boots.mesh")});
  // Unticking the trousers makes `include` and `refit` false but leaves `not_refit` null, since
  // that field is for garments that cannot be refit, not for the user's choice. The helmet shows
  // the opposite: nobody unticked it, and it still reads false, with a reason.
  tick_garments(wardrobe, std::vector<std::string>{"l1_001_pwa_pants"}, false);

  // Keyed by name so that the checks do not depend on the order in which the merges leave the
  // list.
  std::map<std::string, Json> rows;
  for (const Garment& garment : wardrobe.garments) rows[garment.name] = garment_list_row(wardrobe, garment);
  // Compares the dumped text, so the order of the keys counts as well as their values. The raw
  // literal keeps both characters of `\\`, which is how JSON writes the single backslash of the
  // depot path.
  EXPECT_EQ(dump_compact(rows.at("t2_001_pwa_coat")),
            R"({"name":"t2_001_pwa_coat","depot_path":"ep1\\characters\\garment\\a\\t2_001_pwa_coat.mesh",)"
            R"("source":"Phantom Liberty","type":"Outer torso","imported":false,"include":true,"refit":true,"not_refit":null})");
  EXPECT_EQ(dump_compact(rows.at("h2_001_pwa_helmet")),
            R"({"name":"h2_001_pwa_helmet","depot_path":"base\\characters\\garment\\a\\h2_001_pwa_helmet.mesh",)"
            R"("source":"Game","type":"Helmet","imported":false,"include":false,"refit":false,)"
            R"("not_refit":"Not refit: headgear sits on the head, which no slider shapes"})");
  EXPECT_EQ(dump_compact(rows.at("l1_001_pwa_pants")),
            R"({"name":"l1_001_pwa_pants","depot_path":"base\\characters\\garment\\a\\l1_001_pwa_pants.mesh",)"
            R"("source":"Game","type":"Legs","imported":false,"include":false,"refit":false,"not_refit":null})");
  EXPECT_EQ(dump_compact(rows.at("s1_001_pwa_boots")),
            R"({"name":"s1_001_pwa_boots","depot_path":"ep1\\characters\\garment\\b\\s1_001_pwa_boots.mesh",)"
            R"("source":"My Mod","type":"Feet","imported":true,"include":true,"refit":true,"not_refit":null})");
}

// [SECTION] scan_garments

TEST(ScanGarmentsTool, ChoosesThePresetOverTheRegexOverTheLastOne) {
  // `regex` is the pattern the wardrobe must hold after the call, whichever argument it came from.
  struct Case {
    std::string_view rule;
    std::string arguments;
    std::string regex;
  };
  // The `j` delimiter is needed where a label ends in `(_pma_)` before a quote, because `)"` would
  // close a plain raw string. In the arguments, four backslashes become two after JSON parsing,
  // and the regex reads those two as one literal backslash. The preset `7` is no string and counts
  // as absent, so the regex beside it is used.
  const std::vector<Case> cases = {
      {"a preset in other letter case", R"j({"preset": "PLAYER masculine GARMENTS (_pma_)"})j", kPma},
      {"a preset over a regex", R"j({"preset": "Player masculine garments (_pma_)", "regex": "^base\\\\x\\.mesh$"})j", kPma},
      {"a regex", R"({"regex": "^base\\\\characters\\\\garment\\\\x\\.mesh$", "preset": 7})",
       R"(^base\\characters\\garment\\x\.mesh$)"},
      {"neither: the last regex", R"({"rescan": true})", R"(^base\\characters\\garment\\last\.mesh$)"},
  };
  for (const Case& c : cases) {
    Fixture fixture;
    fixture.link_missing_tools();
    // No body kind is set here, so the call with neither argument falls back to this stored
    // pattern. With a body kind it would list all expected sources, which the next test checks.
    fixture.app().wardrobe.scan_regex = R"(^base\\characters\\garment\\last\.mesh$)";
    EXPECT_EQ(testkit::reply_text(call(fixture.app(), "scan_garments", c.arguments)),
              "scan started; poll get_state until busy is null, then list_garments")
        << c.rule;
    // These checks come before the pump on purpose: the pattern, the busy text and the running
    // flag are set by the call itself, not by the task it starts.
    EXPECT_EQ(fixture.app().wardrobe.scan_regex, c.regex) << c.rule;
    EXPECT_EQ(fixture.app().tasks.busy, std::string(kListingBusyText)) << c.rule;
    EXPECT_TRUE(fixture.app().wardrobe.listing_running) << c.rule;
    EXPECT_TRUE(fixture.app().wardrobe.scanned_sources.empty()) << c.rule << ": the tool leaves the scanned sources";
    // Lets the failed task report back. After that the error is in the status line and
    // `listing_running` is false again, so a failed scan does not block the next one.
    ASSERT_TRUE(fixture.headless.pump_until_idle());
    EXPECT_EQ(fixture.app().tasks.status.kind, StatusKind::Error) << c.rule << ": the CLI does not exist";
    EXPECT_TRUE(fixture.app().tasks.status.text.starts_with("Scan failed: ")) << fixture.app().tasks.status.text;
    EXPECT_FALSE(fixture.app().wardrobe.listing_running);
  }
}

// Without a preset or regex the tool lists the current source again: with a body kind, all of
// its expected sources, as the first listing and RESCAN do; the one stored regex would replace
// the complete list with the base game's part of it.
TEST(ScanGarmentsTool, NeitherWithABodyKindListsEveryExpectedSource) {
  // Both forms must choose the same sources: `rescan` decides whether the cache may answer, not
  // what is listed.
  for (const bool rescan : {true, false}) {
    Fixture fixture;
    fixture.link_missing_tools();
    App& app = fixture.app();
    app.wardrobe.wardrobe_body_kind = BodyKind::Feminine;
    set_phantom_liberty(app.wardrobe, true);
    // Only one of the two expected patterns is stored. If the tool fell back to it here, the
    // expansion's garments would be missing from the new list.
    app.wardrobe.scan_regex = kPwa;
    const std::vector<std::string> expected = expected_garment_sources(BodyKind::Feminine, true);
    // Guards the comparison below: with a single expected source, listing everything and listing
    // the stored regex would look the same.
    ASSERT_EQ(expected.size(), 2u) << "the base game's and the expansion's";
    EXPECT_EQ(testkit::reply_text(call(app, "scan_garments", rescan ? R"({"rescan": true})" : "{}")),
              "scan started; poll get_state until busy is null, then list_garments");
    // Read while the listing still runs, so the sources are recorded at the start. The stored
    // regex must stay as it was, because no pattern was asked for.
    EXPECT_EQ(app.wardrobe.scanned_sources, expected);
    EXPECT_EQ(app.wardrobe.scan_regex, kPwa);
    EXPECT_EQ(app.tasks.busy, std::string(kListingBusyText));
    ASSERT_TRUE(fixture.headless.pump_until_idle());
    EXPECT_TRUE(app.tasks.status.text.starts_with("Scan failed: ")) << app.tasks.status.text;
  }
}

// The busy case also names an unknown preset, which shows that the busy check comes first. An
// unknown preset is refused even with a usable regex beside it, instead of falling through to the
// regex.
TEST(ScanGarmentsTool, RefusalsChangeNothing) {
  struct Case {
    std::string_view rule;
    bool busy;
    bool tools;
    std::string arguments;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"busy", true, true, R"({"preset": "nothing"})",
       "busy: Loading body...; poll get_state until busy is null"},
      {"an unknown preset", false, true, R"({"preset": "Player garments", "regex": "^base\\\\x\\.mesh$"})",
       "no preset `Player garments`"},
      {"no tools", false, false, R"({"regex": "^base\\\\x\\.mesh$"})", "set the game folder and WolvenKit CLI first"},
      {"no tools, a known preset", false, false, R"j({"preset": "Player feminine garments (_pwa_)"})j",
       "set the game folder and WolvenKit CLI first"},
  };
  for (const Case& c : cases) {
    Fixture fixture;
    if (c.tools) fixture.link_missing_tools();
    if (c.busy) fixture.app().tasks.busy = "Loading body...";
    // Taken after the busy text is set, so the snapshot and the later state differ only by what
    // the refused call did. The state holds the wardrobe's regex, so a pattern stored before the
    // refusal would show up here.
    const std::string before = dump_compact(agent::get_state_json(fixture.app()));
    EXPECT_EQ(testkit::refusal_text(call(fixture.app(), "scan_garments", c.arguments)), c.refusal) << c.rule;
    EXPECT_EQ(dump_compact(agent::get_state_json(fixture.app())), before) << c.rule;
    // The busy text was set by hand and no task stands behind it to clear it, while the fixture's
    // destructor waits for the App to become idle.
    fixture.app().tasks.busy.reset();
  }
}

TEST(ScanGarmentsTool, RescanExtractsAgainWhileWithoutItTheCacheServes) {
  settings::Settings settings;
  settings.check_updates_on_start = false;
  settings.on_start = "nothing";  // every run of the stand-in is the listing's
  testkit::HeadlessApp headless{{.game = testkit::HeadlessGame::Sample, .settings = settings}};
  App& app = headless.app();
  // The count is a running total since the start of the App, so the checks below compare
  // differences.
  const auto unbundles = [&] { return headless.wolvenkit()->runs("unbundle"); };
  ASSERT_EQ(testkit::reply_text(call(app, "scan_garments", R"j({"preset": "player feminine garments (_pwa_)"})j")),
            "scan started; poll get_state until busy is null, then list_garments");
  ASSERT_TRUE(headless.pump_until_idle());
  ASSERT_EQ(app.tasks.status.kind, StatusKind::Info) << app.tasks.status.text;
  EXPECT_TRUE(app.tasks.status.text.starts_with("Found ")) << app.tasks.status.text;
  const size_t first = unbundles();
  // Only a lower bound, since the number of runs one scan takes is not the point. The later checks
  // are relative to it: if the first scan took 1 run, the total stays 1 after the cached call and
  // reaches 2 after the rescan.
  EXPECT_GE(first, 1u);

  ASSERT_TRUE(call(app, "scan_garments", "{}"));
  ASSERT_TRUE(headless.pump_until_idle());
  const size_t cached = unbundles();
  EXPECT_EQ(cached, first) << "the game scan is cached";

  ASSERT_TRUE(call(app, "scan_garments", R"({"rescan": true})"));
  ASSERT_TRUE(headless.pump_until_idle());
  EXPECT_EQ(unbundles() - cached, first) << "the game scan runs again";
}

// [SECTION] list_garments

TEST(ListGarmentsTool, RowsOfTheListedGroupAndTheGroupRefusals) {
  // A plain App is enough, as list_garments answers from the list in memory and starts no task.
  App app;
  app.body_list.live_group = bodies::BodyGroup::female_v();
  app.wardrobe.wardrobe_body_kind = BodyKind::Feminine;
  merge_game_garments(app.wardrobe, std::vector{red4::GarmentFile{"base\\characters\\garment\\a\\t1_001_pwa_tank.mesh",
                                                                  "/c/t.mesh", "/c/t.glb"}});
  const Json rows = Json::parse(testkit::reply_text(call(app, "list_garments", R"({"group": "female_v"})")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], garment_list_row(app.wardrobe, app.wardrobe.garments[0]));

  // Both refusals are made against this one snapshot, so a change left by either of them is caught
  // at the end.
  const std::string before = dump_compact(agent::get_state_json(app));
  EXPECT_EQ(testkit::refusal_text(call(app, "list_garments", R"({"group": "male_v"})")),
            "the Wardrobe lists Female V's garments now; load one of Male V's bodies to list its own");
  EXPECT_EQ(testkit::refusal_text(call(app, "list_garments", fmt::format(R"({{"group": "{}"}})", "NPC man (big)"))),
            "NPC man (big) is an NPC group: it has no wardrobe (Corvane refits V's garments only)");
  EXPECT_EQ(dump_compact(agent::get_state_json(app)), before);

  // An empty list is a valid answer for the listed group: the reply is an empty array, not a
  // refusal.
  app.wardrobe.garments.clear();
  EXPECT_EQ(testkit::reply_text(call(app, "list_garments", R"({"group": "female_v"})")), "[]");
}

// [SECTION] The wardrobe key of get_state

TEST(WardrobeStateJson, GoldenOfAFixtureAppWithAPreviewBeforeItsFirstRefit) {
  // The fit is left at its defaults, so the loaded big variant differs from the default body the
  // mod fits, and the fit note appears.
  App app;
  load(app, project::female_body_variant_path(project::WardrobeFit::Big));
  app.body_list.live_group = bodies::BodyGroup::female_v();
  app.wardrobe.wardrobe_body_kind = BodyKind::Feminine;
  app.wardrobe.scanned_sources = {kPwa};
  const auto file = [](std::string path) { return red4::GarmentFile{std::move(path), "/c/x.mesh", "/c/x.glb"}; };
  // Four garments give a total of 2: the helmet is headgear and the `_pma_` boots are made for the
  // other body, so neither can be refit. Of the tank top and the trousers, the untick below leaves
  // one, hence `included` 1.
  merge_game_garments(app.wardrobe, std::vector{file("base\\characters\\garment\\a\\t1_001_pwa_tank.mesh"),
                                                file("base\\characters\\garment\\a\\l1_001_pwa_pants.mesh"),
                                                file("base\\characters\\garment\\a\\h2_001_pwa_helmet.mesh"),
                                                file("base\\characters\\garment\\a\\s1_001_pma_boots.mesh")});
  tick_garments(app.wardrobe, std::vector<std::string>{"l1_001_pwa_pants"}, false);
  app.wardrobe.preview = GarmentPreview{};
  // Looks the garment up by name because a preview refers to its garment by list index, and the
  // merge decides the order of the list.
  for (size_t i = 0; i < app.wardrobe.garments.size(); ++i)
    if (app.wardrobe.garments[i].name == "l1_001_pwa_pants") app.wardrobe.preview->index = i;
  app.wardrobe.scan_error = "WolvenKit CLI `export` failed: no .glb was produced";

  const Json expected = Json::parse(R"({
    "group": "female_v",
    "has_wardrobe": true,
    "listing_group": "female_v",
    "fit": {"min_gap_mm": 2.0, "smoothing_passes": 4, "follow_full_cm": 12.0, "follow_none_cm": 35.0},
    "fit_note": "Previewing the big-breast body; the mod fits the default body.",
    "preview": {"garment": "l1_001_pwa_pants", "pushed": null, "max_push_mm": null},
    "included": 1,
    "total": 2,
    "listed": true,
    "scanning": false,
    "scan_error": "WolvenKit CLI `export` failed: no .glb was produced",
    "regex": "^base\\\\characters\\\\garment\\\\.*_pwa_.*\\.mesh$"
  })");
  // Goes through the whole get_state, so the test also proves that the snapshot carries the
  // `wardrobe` key. The pretty dump makes a mismatch readable line by line.
  const Json state = agent::get_state_json(app);
  EXPECT_EQ(dump_pretty(state["wardrobe"]), dump_pretty(expected));

  // after the first refit, and while a listing runs
  app.wardrobe.preview->refit_positions.emplace();
  app.wardrobe.preview->pushed_vertices = 12;
  // This is 1/256, which a float holds exactly, and times 1000 it gives exactly 3.90625. A value
  // such as 0.0039 would bring rounding digits into the compared text.
  app.wardrobe.preview->max_push = 0.00390625f;
  app.wardrobe.listing_running = true;
  const Json wardrobe = wardrobe_state_json(app);
  EXPECT_EQ(dump_compact(wardrobe["preview"]), R"({"garment":"l1_001_pwa_pants","pushed":12,"max_push_mm":3.90625})");
  EXPECT_EQ(wardrobe["scanning"], true);
  EXPECT_EQ(wardrobe["listed"], false);
}

// Without a body, `group` and `listing_group` are null and not left out, so an agent finds the
// same keys in every state. The default regex is already the base game's feminine one.
TEST(WardrobeStateJson, NothingLoadedAndAnNpcBody) {
  App app;
  Json wardrobe = wardrobe_state_json(app);
  EXPECT_EQ(dump_compact(wardrobe),
            R"({"group":null,"has_wardrobe":false,"listing_group":null,)"
            R"("fit":{"min_gap_mm":2.0,"smoothing_passes":4,"follow_full_cm":12.0,"follow_none_cm":35.0},)"
            R"("fit_note":null,"preview":null,"included":0,"total":0,"listed":true,"scanning":false,"scan_error":null,)"
            R"("regex":"^base\\\\characters\\\\garment\\\\.*_pwa_.*\\.mesh$"})");
  load(app, kNpcWoman);
  wardrobe = wardrobe_state_json(app);
  EXPECT_EQ(wardrobe["group"], fmt::format("npc:{}", kNpcWoman));
  EXPECT_EQ(wardrobe["has_wardrobe"], false);
  EXPECT_TRUE(wardrobe["fit_note"].is_null());
}

// The note names the loaded body's size first and the mod's fit second. It is null when the two
// are equal, when the refit is off and for Male V, whose body has no such sizes to compare.
TEST(WardrobeStateJson, TheFitNoteNeedsAnotherSizeOfFemaleVAndTheRefitOn) {
  struct Case {
    std::string_view rule;
    std::string body;
    project::WardrobeFit fit;
    bool refit;
    std::optional<std::string> note;
  };
  using project::WardrobeFit;
  const std::vector<Case> cases = {
      {"big body, default fit", project::female_body_variant_path(WardrobeFit::Big), WardrobeFit::Default, true,
       "Previewing the big-breast body; the mod fits the default body."},
      {"plain body, small fit", project::female_body_variant_path(WardrobeFit::Default), WardrobeFit::Small, true,
       "Previewing the default body; the mod fits the small-breast body."},
      {"small body, big fit", project::female_body_variant_path(WardrobeFit::Small), WardrobeFit::Big, true,
       "Previewing the small-breast body; the mod fits the big-breast body."},
      {"big body, big fit", project::female_body_variant_path(WardrobeFit::Big), WardrobeFit::Big, true, std::nullopt},
      {"big body, default fit, refit off", project::female_body_variant_path(WardrobeFit::Big), WardrobeFit::Default,
       false, std::nullopt},
      {"male V", std::string(kMaleBody), WardrobeFit::Big, true, std::nullopt},
  };
  for (const Case& c : cases) {
    App app;
    load(app, c.body);
    app.wardrobe.live_wardrobe_fit = c.fit;
    app.wardrobe.live_refit_wardrobe = c.refit;
    const Json note = wardrobe_state_json(app)["fit_note"];
    // Both branches are wrapped in Json because the conditional operator needs one common type; a
    // missing note must come out as a JSON null.
    EXPECT_EQ(note, c.note ? Json(*c.note) : Json(nullptr)) << c.rule;
  }
}

}  // namespace tvl::app::wardrobe::listing_tools_test
