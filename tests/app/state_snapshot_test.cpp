/*
 * Pins the JSON snapshot of the App that agents read: its keys and their order, its number
 * formats, and its handling of odd bytes. Some tests fill a bare App by hand and compare exact
 * text, others build headless fixtures and compare them with golden files once run-dependent
 * folders are replaced by placeholders, and the last ones check single sections and the frame-time
 * figures. The endpoints come from the environment and the dialog answer from a process-wide
 * queue, so tests that depend on them set both up before the snapshot and clear the queue
 * afterwards.
 */
#include "app/shell/state_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/agent/replies.h"
#include "app/base/app.h"
#include "app/bodies/group_settings.h"
#include "app/model/bodies/body.h"
#include "app/wardrobe/listing.h"
#include "app/model/wardrobe/refit_choice.h"
#include "app/kit/windows/file_dialog.h"
#include "feedback/report.h"
#include "mcp/server.h"
#include "red4/shared_types.h"
#include "testkit/lib/env_override.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/sample_game_cache.h"
#include "testkit/lib/sample_slider_sets.h"

namespace tvl::app::agent::state_snapshot_test {

// Put into the settings by the larger tests, which then search the answers for it: the token must
// not reach an agent through the snapshot.
constexpr std::string_view kToken = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

// Keeps the object's own order, so comparing two results checks the order of the keys as well as
// their presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Fixed service addresses, so the `updates` and `feedback` objects read the same on every build.
struct FixedEndpoints {
  testkit::EnvOverride update{"TVL_UPDATE_URL", "https://updates.example.com/corvane/latest.json"};
  testkit::EnvOverride feedback{"TVL_FEEDBACK_URL", "http://127.0.0.1:8765/v1/report"};
};

// The top-level keys in their order.
const std::vector<std::string> kKeys = {
    "busy",         "status",        "game",         "phantom_liberty", "wolvenkit_cli",  "body",
    "slider_set",   "sliders",       "modified_bodies", "included_bodies", "active_bodies", "groups",
    "output",       "wardrobe",      "view",         "inspector",       "physics",        "project",
    "project_title", "unsaved_changes", "settings",  "windows",         "export_body",    "dialog",
    "window",       "deploy_check",  "mcp",          "updates",         "feedback",       "frame",
    "perf"};

TEST(GetStateJson, GoldenSnapshotOfABusyAppWithAGameAndTheCli) {
  const FixedEndpoints endpoints;
  // A bare App skips the start-up steps of the headless one, which is why its Settings window is
  // closed in the expected text.
  App app;
  app.tasks.busy = "Loading body...";
  // The quotes around D are there to test escaping in the written JSON.
  app.tasks.status = {StatusKind::Error, "Mod failed: disk \"D\" full"};
  app.env.game = red4::GameInstall{"/games/Cyberpunk 2077", true};
  app.env.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>("/tools/WolvenKit/WolvenKit.CLI");
  // The largest 64-bit unsigned value, 2^64 - 1. A detour through a signed integer would print -1,
  // and one through double would round up to a number ending in 616.
  app.main_window.frame_count = 18446744073709551615ull;
  app.settings.mcp_token = std::string(kToken);
  const std::string text = dump_pretty(get_state_json(app));
  // Floats are widened to double before writing, so a stored 0.08f reads 0.07999999821186066. The
  // wardrobe pattern is escaped twice: eight backslashes here are four in the JSON text and two in
  // the pattern, which match a single one in a path. `feedback` is null despite its configured
  // endpoint because there is no form.
  EXPECT_EQ(text,
            "{\n"
            "  \"busy\": \"Loading body...\",\n"
            "  \"status\": {\n"
            "    \"kind\": \"error\",\n"
            "    \"message\": \"Mod failed: disk \\\"D\\\" full\"\n"
            "  },\n"
            "  \"game\": \"/games/Cyberpunk 2077\",\n"
            "  \"phantom_liberty\": true,\n"
            "  \"wolvenkit_cli\": \"/tools/WolvenKit/WolvenKit.CLI\",\n"
            "  \"body\": null,\n"
            "  \"slider_set\": null,\n"
            "  \"sliders\": [],\n"
            "  \"modified_bodies\": [],\n"
            "  \"included_bodies\": [],\n"
            "  \"active_bodies\": [],\n"
            "  \"groups\": [],\n"
            "  \"output\": {\n"
            "    \"mod_name\": \"corvane-mod\",\n"
            "    \"refit_wardrobe\": null,\n"
            "    \"layout\": \"archive\",\n"
            "    \"tab\": \"deploy\",\n"
            "    \"unique_v_rig\": true,\n"
            "    \"unique_v_rig_shown\": false,\n"
            "    \"unique_v_framework\": null,\n"
            "    \"pane_open\": false,\n"
            "    \"pane_shown\": 0.0,\n"
            "    \"wardrobe_fit\": \"default\",\n"
            "    \"wardrobe_fit_shown\": false,\n"
            "    \"build\": {\n"
            "      \"includes\": null,\n"
            "      \"groups\": [],\n"
            "      \"bodies_written\": [],\n"
            "      \"bodies_unmodified\": [],\n"
            "      \"left_out\": [],\n"
            "      \"body_files\": [],\n"
            "      \"wardrobe\": [],\n"
            "      \"physics\": [],\n"
            "      \"physics_fitted_to_imported\": [],\n"
            "      \"nothing_to_build\": true\n"
            "    }\n"
            "  },\n"
            "  \"wardrobe\": {\n"
            "    \"group\": null,\n"
            "    \"has_wardrobe\": false,\n"
            "    \"listing_group\": null,\n"
            "    \"fit\": {\n"
            "      \"min_gap_mm\": 2.0,\n"
            "      \"smoothing_passes\": 4,\n"
            "      \"follow_full_cm\": 12.0,\n"
            "      \"follow_none_cm\": 35.0\n"
            "    },\n"
            "    \"fit_note\": null,\n"
            "    \"preview\": null,\n"
            "    \"included\": 0,\n"
            "    \"total\": 0,\n"
            "    \"listed\": true,\n"
            "    \"scanning\": false,\n"
            "    \"scan_error\": null,\n"
            "    \"regex\": \"^base\\\\\\\\characters\\\\\\\\garment\\\\\\\\.*_pwa_.*\\\\.mesh$\"\n"
            "  },\n"
            "  \"view\": {\n"
            "    \"shading\": \"shaded\",\n"
            "    \"texture\": false,\n"
            "    \"texture_available\": false,\n"
            "    \"tab\": \"body\",\n"
            "    \"camera\": {\n"
            "      \"yaw\": 90.0,\n"
            "      \"pitch\": 5.729578018188477,\n"
            "      \"distance\": 2.0,\n"
            "      \"target\": [\n"
            "        0.5,\n"
            "        0.5,\n"
            "        0.5\n"
            "      ],\n"
            "      \"home\": true\n"
            "    }\n"
            "  },\n"
            "  \"inspector\": {\n"
            "    \"pick\": null,\n"
            "    \"selection\": [],\n"
            "    \"shape\": \"sphere\",\n"
            "    \"center\": null,\n"
            "    \"radius\": 0.07999999821186066,\n"
            "    \"half\": [\n"
            "      0.10000000149011612,\n"
            "      0.10000000149011612,\n"
            "      0.10000000149011612\n"
            "    ],\n"
            "    \"falloff\": 0.03999999910593033,\n"
            "    \"mirror\": false,\n"
            "    \"show_weights\": true,\n"
            "    \"region_id\": \"region\",\n"
            "    \"affects\": null,\n"
            "    \"region_toml\": \"\"\n"
            "  },\n"
            "  \"physics\": {\n"
            "    \"group\": null,\n"
            "    \"enabled\": false,\n"
            "    \"breasts\": 1.0,\n"
            "    \"glutes\": 1.0,\n"
            "    \"wardrobe\": 1.0,\n"
            "    \"cloth_in_mod\": false,\n"
            "    \"build_note\": null,\n"
            "    \"walking\": false,\n"
            "    \"blend\": 0.0,\n"
            "    \"can_walk\": false,\n"
            "    \"walk\": {\n"
            "      \"source\": \"loading\",\n"
            "      \"clip\": null,\n"
            "      \"cycle\": null,\n"
            "      \"note\": null,\n"
            "      \"mix\": 0.0\n"
            "    }\n"
            "  },\n"
            "  \"project\": null,\n"
            "  \"project_title\": \"(Unsaved)\",\n"
            "  \"unsaved_changes\": false,\n"
            "  \"settings\": {\n"
            "    \"ui_scale\": 1.0,\n"
            "    \"reduce_motion\": false,\n"
            "    \"colorblind\": false,\n"
            "    \"high_contrast\": false,\n"
            "    \"debug_logging\": false,\n"
            "    \"on_start\": \"body\",\n"
            "    \"sync_body\": false,\n"
            "    \"blur_intimate\": false,\n"
            "    \"garment_color\": \"#a8293d\",\n"
            "    \"mcp_on_start\": false,\n"
            "    \"mcp_port\": 47823,\n"
            "    \"last_body\": null,\n"
            "    \"last_project\": null,\n"
            "    \"check_updates_on_start\": true,\n"
            "    \"update_skip_version\": null,\n"
            "    \"imported_bodies\": 0,\n"
            "    \"imported_garments\": []\n"
            "  },\n"
            "  \"windows\": {\n"
            "    \"settings\": false,\n"
            "    \"settings_tab\": \"general\",\n"
            "    \"bodies\": false,\n"
            "    \"wardrobe\": false,\n"
            "    \"import\": false,\n"
            "    \"edit\": false,\n"
            "    \"help\": null,\n"
            "    \"export_body\": false,\n"
            "    \"feedback\": false,\n"
            "    \"build\": false\n"
            "  },\n"
            "  \"export_body\": null,\n"
            "  \"dialog\": null,\n"
            "  \"window\": {\n"
            "    \"size\": [\n"
            "      0.0,\n"
            "      0.0\n"
            "    ],\n"
            "    \"pixels_per_point\": 1.0,\n"
            "    \"maximized\": null,\n"
            "    \"minimized\": null\n"
            "  },\n"
            "  \"deploy_check\": {\n"
            "    \"last_check\": null,\n"
            "    \"moved_mods\": []\n"
            "  },\n"
            "  \"mcp\": {\n"
            "    \"port\": null,\n"
            "    \"ui_tools_running\": 0,\n"
            "    \"embedded_windows\": false,\n"
            "    \"file_dialog_queued\": null\n"
            "  },\n"
            "  \"updates\": {\n"
            "    \"current_version\": \"0.2.0\",\n"
            "    \"configured\": true,\n"
            "    \"manifest_url\": \"https://updates.example.com/corvane/latest.json\",\n"
            "    \"check_on_start\": true,\n"
            "    \"last_check\": null,\n"
            "    \"skip_version\": null,\n"
            "    \"checking\": false,\n"
            "    \"result\": null,\n"
            "    \"notice\": false,\n"
            "    \"download\": null,\n"
            "    \"installing\": false\n"
            "  },\n"
            "  \"feedback\": null,\n"
            "  \"frame\": 18446744073709551615,\n"
            "  \"perf\": null\n"
            "}");
  // The comparison above already implies this, but this check still holds if the expected text is
  // ever replaced carelessly.
  EXPECT_EQ(text.find(kToken), std::string::npos);
}

TEST(GetStateJson, AnIdleAppWithNothingLinked) {
  App app;
  app.tasks.status = {StatusKind::Info, "Ready"};
  // The second field is the source of `phantom_liberty`, so a linked game without the expansion
  // must report false, not null.
  app.env.game = red4::GameInstall{"/games/base only", false};
  const Json state = get_state_json(app);
  EXPECT_EQ(keys_of(state), kKeys);
  EXPECT_TRUE(state["busy"].is_null());
  EXPECT_EQ(state["status"], Json::parse(R"({"kind": "info", "message": "Ready"})"));
  EXPECT_EQ(keys_of(state["status"]), (std::vector<std::string>{"kind", "message"}));
  EXPECT_EQ(state["phantom_liberty"], false);
  EXPECT_TRUE(state["wolvenkit_cli"].is_null());
  EXPECT_EQ(state["frame"], 0u);
  // Zero must still be an unsigned number, the same kind as the huge count in the test above, so a
  // reader meets one type throughout.
  EXPECT_TRUE(state["frame"].is_number_unsigned());
}

TEST(GetStateJson, OfAHeadlessAppWithoutAGame) {
  app::settings::Settings settings;
  settings.check_updates_on_start = false;
  settings.mcp_token = std::string(kToken);
  const FixedEndpoints endpoints;
  testkit::HeadlessApp fixture({.game = testkit::HeadlessGame::None, .wolvenkit = false, .settings = settings});
  Json state = get_state_json(fixture.app());
  EXPECT_EQ(state["groups"].size(), 17u) << "the catalogue's groups; their layout has tests of its own";
  // Taken out of this copy after counting, so the text below has no "groups" between
  // "active_bodies" and "output".
  state.erase("groups");
  // One piece uses the delimiter R"j( because the title "(Unsaved)" contains a parenthesis
  // followed by a quote, which would end a plain raw string early. Unlike the bare App, this one
  // went through a start with nothing linked, so "settings" under "windows" is true.
  EXPECT_EQ(dump_compact(state),
            R"({"busy":null,"status":{"kind":"info","message":"Ready"},"game":null,"phantom_liberty":false,)"
            R"("wolvenkit_cli":null,"body":null,"slider_set":null,"sliders":[],"modified_bodies":[],)"
            R"("included_bodies":[],"active_bodies":[],)"
            R"("output":{"mod_name":"corvane-mod","refit_wardrobe":null,"layout":"archive","tab":"deploy",)"
            R"("unique_v_rig":true,"unique_v_rig_shown":false,"unique_v_framework":null,"pane_open":false,)"
            R"("pane_shown":0.0,"wardrobe_fit":"default","wardrobe_fit_shown":false,"build":{"includes":null,)"
            R"("groups":[],"bodies_written":[],"bodies_unmodified":[],"left_out":[],"body_files":[],)"
            R"("wardrobe":[],"physics":[],"physics_fitted_to_imported":[],"nothing_to_build":true}},)"
            R"("wardrobe":{"group":null,"has_wardrobe":false,"listing_group":null,)"
            R"("fit":{"min_gap_mm":2.0,"smoothing_passes":4,"follow_full_cm":12.0,"follow_none_cm":35.0},)"
            R"("fit_note":null,"preview":null,"included":0,"total":0,"listed":true,"scanning":false,"scan_error":null,)"
            R"("regex":"^base\\\\characters\\\\garment\\\\.*_pwa_.*\\.mesh$"},)"
            R"("view":{"shading":"shaded","texture":false,"texture_available":false,"tab":"body",)"
            R"("camera":{"yaw":90.0,"pitch":5.729578018188477,"distance":2.0,"target":[0.5,0.5,0.5],"home":true}},)"
            R"("inspector":{"pick":null,"selection":[],"shape":"sphere","center":null,"radius":0.07999999821186066,)"
            R"("half":[0.10000000149011612,0.10000000149011612,0.10000000149011612],"falloff":0.03999999910593033,)"
            R"("mirror":false,"show_weights":true,"region_id":"region","affects":null,"region_toml":""},)"
            R"("physics":{"group":null,"enabled":false,"breasts":1.0,"glutes":1.0,"wardrobe":1.0,"cloth_in_mod":false,)"
            R"("build_note":null,"walking":false,"blend":0.0,"can_walk":false,)"
            R"("walk":{"source":"loading","clip":null,"cycle":null,"note":null,"mix":0.0}},)"
            R"j("project":null,"project_title":"(Unsaved)","unsaved_changes":false,)j"
            R"("settings":{"ui_scale":1.0,"reduce_motion":false,"colorblind":false,"high_contrast":false,)"
            R"("debug_logging":false,"on_start":"body","sync_body":false,"blur_intimate":false,"garment_color":"#a8293d",)"
            R"("mcp_on_start":false,"mcp_port":47823,"last_body":null,"last_project":null,"check_updates_on_start":false,)"
            R"("update_skip_version":null,"imported_bodies":0,"imported_garments":[]},)"
            R"("windows":{"settings":true,"settings_tab":"general","bodies":false,"wardrobe":false,"import":false,)"
            R"("edit":false,"help":null,"export_body":false,"feedback":false,"build":false},)"
            R"("export_body":null,"dialog":null,)"
            R"("window":{"size":[0.0,0.0],"pixels_per_point":1.0,"maximized":null,"minimized":null},)"
            R"("deploy_check":{"last_check":null,"moved_mods":[]},)"
            R"("mcp":{"port":null,"ui_tools_running":0,"embedded_windows":false,"file_dialog_queued":null},)"
            R"("updates":{"current_version":"0.2.0","configured":true,)"
            R"("manifest_url":"https://updates.example.com/corvane/latest.json","check_on_start":false,)"
            R"("last_check":null,"skip_version":null,"checking":false,"result":null,"notice":false,"download":null,)"
            R"("installing":false},"feedback":null,"frame":0,"perf":null})");
}

TEST(GetStateJson, OfAHeadlessAppOnTheSampleGameAndTheStandIn) {
  app::settings::Settings settings;
  settings.check_updates_on_start = false;
  settings.mcp_token = std::string(kToken);
  // No fixed endpoints are needed here, as this test does not compare the values that depend on
  // them.
  testkit::HeadlessApp fixture({.game = testkit::HeadlessGame::Sample, .settings = settings});
  const Json state = get_state_json(fixture.app());
  EXPECT_EQ(keys_of(state), kKeys);
  ASSERT_TRUE(fixture.game_dir().has_value());
  EXPECT_EQ(state["game"], fixture.game_dir()->string());
  EXPECT_EQ(state["phantom_liberty"], true);
  ASSERT_NE(fixture.wolvenkit(), nullptr);
  EXPECT_EQ(state["wolvenkit_cli"], fixture.wolvenkit()->exe().string());
  EXPECT_EQ(dump_pretty(state).find(kToken), std::string::npos);
}

TEST(PathWriter, ShowsUndecodableBytesAsReplacementCharacters) {
  // A lone E9 is a Latin-1 letter and not valid UTF-8, and FF and FE cannot occur in UTF-8 at all,
  // while C3 A9 is a proper two-byte letter and has to survive.
  const std::filesystem::path odd("/games/caf\xE9/\xFF\xFE/ok \xC3\xA9");
  // EF BF BD is the replacement character U+FFFD. Each bad byte gets one of its own, so the FF FE
  // pair becomes two, not one.
  EXPECT_EQ(path_text(odd), "/games/caf\xEF\xBF\xBD/\xEF\xBF\xBD\xEF\xBF\xBD/ok \xC3\xA9");
  EXPECT_EQ(path_json(odd), Json(path_text(odd)));
  // No path is null in the JSON, which keeps it distinct from a path with an empty text.
  EXPECT_EQ(path_json(std::optional<std::filesystem::path>()), Json(nullptr));
  EXPECT_EQ(path_json(std::optional<std::filesystem::path>("/a b")), Json("/a b"));

  // The same path through the whole snapshot, to show that the `game` entry uses this conversion
  // too.
  App app;
  app.env.game = red4::GameInstall{odd, false};
  const std::string text = dump_pretty(get_state_json(app));
  EXPECT_NE(text.find("\"game\": \"/games/caf\xEF\xBF\xBD/\xEF\xBF\xBD\xEF\xBF\xBD/ok \xC3\xA9\""), std::string::npos)
      << text;
}

TEST(ScaledF32Json, MultipliesInSinglePrecisionThenWidens) {
  // 0.1f * 1000 is exactly 100 in f32; widened first it would be 100.00000149011612
  EXPECT_EQ(dump_compact(scaled_f32_json(0.1f, 1000.0f)), "100.0");
  EXPECT_EQ(dump_compact(scaled_f32_json(0.002f, 1000.0f)), "2.0");
  // The factor itself is a float, so its widened digits appear in full: 57.29578f is
  // 57.295780181884766 as a double.
  EXPECT_EQ(dump_compact(scaled_f32_json(1.0f, 57.29578f)), "57.295780181884766");
  EXPECT_EQ(dump_compact(scaled_f32_json(0.35f, 100.0f)), "35.0");
  // JSON has no way to write NaN or infinity, so a result that is not finite becomes null.
  EXPECT_EQ(dump_compact(scaled_f32_json(std::nanf(""), 1000.0f)), "null");
  EXPECT_EQ(dump_compact(scaled_f32_json(3.0e38f, 100.0f)), "null");  // overflows f32
  // Infinity times zero is NaN, so the check for finite numbers has to look at the product;
  // testing the factor 0 alone would miss it.
  EXPECT_EQ(dump_compact(scaled_f32_json(std::numeric_limits<float>::infinity(), 0.0f)), "null");
}

// ---------------------------------------------------------------------------------------------
// The three fixture Apps and their hand-checked goldens (tests/app/golden/state_snapshot_*.json).
// A golden names the folders that differ from run to run by placeholders: "<scratch>" (the
// headless App's private folder), "<game>" (the sample game), "<slider_sets>" (its slider-set
// folder), "<wolvenkit>" (the stand-in's executable), and the running server's port is "<port>". CORVANE_UPDATE_GOLDEN=1 rewrites the
// files from the answers, to be checked by hand again.

std::filesystem::path golden_file(std::string_view name) {
  // Points into the source tree, not the build folder, so an update run rewrites the goldens
  // themselves.
  return std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/app/golden" / (std::string(name) + ".json");
}

// Every occurrence of each `from` in every text of `value` replaced by its `to`.
void replace_texts(Json& value, const std::vector<std::pair<std::string, std::string>>& swaps) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    // The swaps run one after another on the same text, so a later one sees the results of the
    // earlier ones; the caller's order matters.
    for (const auto& [from, to] : swaps) {
      // The search goes on behind the inserted text, so a `to` that contains its `from` cannot
      // loop forever. An empty `from` would match at every position and is skipped.
      for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
    }
    value = text;
  } else if (value.is_structured()) {
    // Visits the values of arrays and objects alike; the keys of an object are left as they are.
    for (auto& child : value) replace_texts(child, swaps);
  }
}

// The answer with the run's folders as placeholders, the longest folder first.
Json with_placeholders(Json state, testkit::HeadlessApp& fixture,
                       const std::optional<std::filesystem::path>& slider_sets = std::nullopt) {
  std::vector<std::pair<std::string, std::string>> swaps;
  if (slider_sets) swaps.emplace_back(slider_sets->string(), "<slider_sets>");
  if (fixture.wolvenkit() != nullptr) swaps.emplace_back(fixture.wolvenkit()->exe().string(), "<wolvenkit>");
  if (fixture.game_dir()) swaps.emplace_back(fixture.game_dir()->string(), "<game>");
  swaps.emplace_back(fixture.scratch().string(), "<scratch>");
  // Matters when one folder lies inside another: with /tmp/run replaced first, /tmp/run/game would
  // turn into <scratch>/game and the longer path would no longer be found.
  std::ranges::sort(swaps, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  replace_texts(state, swaps);
  return state;
}

// Compares `state` with the golden `name` as JSON values (an ordered object compares its keys
// in order, so every nested key order is checked too).
void expect_golden(const Json& state, std::string_view name) {
  const std::filesystem::path file = golden_file(name);
  const char* update = std::getenv("CORVANE_UPDATE_GOLDEN");
  // Nothing but the exact text "1" switches rewriting on, so a variable set to 0 or left empty
  // still compares.
  if (update != nullptr && std::string_view(update) == "1") {
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before it is opened again below. In an update run the comparison therefore reads what
    // was just written, and proves nothing about the content.
    std::ofstream(file, std::ios::binary) << dump_pretty(state) << "\n";
  }
  std::ifstream in(file, std::ios::binary);
  // Leaves this helper alone when the file cannot be opened; the calling test carries on with its
  // other checks.
  ASSERT_TRUE(in) << file;
  std::stringstream text;
  text << in.rdbuf();
  const Json golden = Json::parse(text.str());
  EXPECT_EQ(state, golden) << "answer:\n" << dump_pretty(state);
}

// The common start of the three golden fixtures. The update check is off, and the token is set so
// that `expect_no_token` has something to look for.
app::settings::Settings fixture_settings() {
  app::settings::Settings settings;
  settings.on_start = "nothing";
  settings.check_updates_on_start = false;
  settings.mcp_token = std::string(kToken);
  return settings;
}

// Searches both written forms, indented and compact. It means something just for an App whose
// settings hold the token, since on any other it passes trivially.
void expect_no_token(const Json& state) {
  EXPECT_EQ(dump_pretty(state).find(kToken), std::string::npos);
  EXPECT_EQ(dump_compact(state).find(kToken), std::string::npos);
}

// (a) Nothing linked, no body, idle.
TEST(GetStateGolden, NothingLinkedNoBodyIdle) {
  const FixedEndpoints endpoints;
  testkit::HeadlessApp fixture(
      {.game = testkit::HeadlessGame::None, .wolvenkit = false, .settings = fixture_settings()});
  const Json state = with_placeholders(get_state_json(fixture.app()), fixture);
  EXPECT_EQ(keys_of(state), kKeys);
  expect_golden(state, "state_snapshot_a");
  const std::string text = dump_pretty(state);
  // The golden is compared as parsed values, which says nothing about how a number is spelled.
  // These searches pin the written digits: 0.1f appears with its full widened expansion.
  for (const std::string_view digits :
       {"0.10000000149011612", "\"pitch\": 5.729578018188477", "\"garment_color\": \"#a8293d\""}) {
    EXPECT_NE(text.find(digits), std::string::npos) << digits;
  }
  expect_no_token(state);
}

// (b) Female V loaded with one moved slider, a ticked NPC body, an imported body replacing
// the plain female V body with female V's physics on, a garment previewed before its refit
// result exists.
TEST(GetStateGolden, FemaleVShapedWithAnNpcAnImportedBodyAndAPreviewedGarment) {
  const FixedEndpoints endpoints;
  app::settings::Settings settings = fixture_settings();
  // Imported under the depot path of the first game body, the same body that is loaded below, so
  // the import competes with it for one place in the mod.
  settings.imported_bodies.push_back(
      {"My plain", std::string(red4::GAME_BODIES[0].depot_path), "/imported/my plain", std::nullopt, std::nullopt, std::nullopt});
  // the body is read from the warm cache: the state, not the first extraction, is checked
  testkit::HeadlessApp fixture({.game = testkit::HeadlessGame::Sample, .settings = settings, .warm_cache = true});
  App& app = fixture.app();
  const std::filesystem::path slider_sets = testkit::cached_sample_game({}).slider_sets;
  const auto loaded = fixture.load_body_with_sample_set(0, {slider_sets});
  // Stops here on failure and prints the loader's error, as everything below needs a loaded body.
  ASSERT_TRUE(loaded) << loaded.error();
  // Listing starts work that finishes later; the garments are there to search once the pump
  // reports idle.
  wardrobe::auto_list_garments(app);
  ASSERT_TRUE(fixture.pump_until_idle());
  ASSERT_FALSE(app.wardrobe.garments.empty()) << app.tasks.status.text;

  // Moves one slider off its rest value, which is what turns `modified` true in the checks at the
  // end.
  ASSERT_TRUE(bodies::set_slider_value(app.shaping, testkit::kSampleChestSlider, 0.5F));
  // The next lines pick bodies by index, so the count is pinned first. If the catalogue grows,
  // this fails here instead of ticking the wrong body.
  ASSERT_EQ(app.body_list.entries.size(), 20u);
  const BodyEntry& npc = app.body_list.entries[9];
  ASSERT_TRUE(npc.label.starts_with("NPC")) << npc.label;
  app.body_list.include_map[body_key(npc)] = true;
  // Index 19 is the last of the twenty, the place of the body imported above; ticking it puts it
  // into the build.
  app.body_list.include_map[body_key(app.body_list.entries[19])] = true;
  // With physics on for the group and its plain body replaced by an import, the build summary has
  // to name that import as the one the physics are fitted to.
  bodies::body_group_settings_mut(app, bodies::BodyGroup::female_v()).physics.enabled = true;
  // a garment the mod refits (not the headgear the list may start with)
  const auto refit = std::ranges::find_if(app.wardrobe.garments, [&](const wardrobe::Garment& garment) {
    return !wardrobe::refit_block_reason(app.wardrobe, garment).has_value();
  });
  ASSERT_NE(refit, app.wardrobe.garments.end());
  wardrobe::GarmentPreview preview;
  // The preview refers to its garment by position, so the distance from the start of the list is
  // stored; it stays right while the list is unchanged.
  preview.index = static_cast<size_t>(refit - app.wardrobe.garments.begin());
  // Set directly, without starting a refit, so there is no result yet and `pushed` has to be null.
  app.wardrobe.preview = std::move(preview);

  // The slider-set folder belongs to the cached sample and not to the fixture, so it is passed in
  // to get its placeholder.
  const Json state = with_placeholders(get_state_json(app), fixture, slider_sets);
  EXPECT_EQ(keys_of(state), kKeys);
  expect_golden(state, "state_snapshot_b");
  EXPECT_EQ(state["body"]["modified"], true);
  EXPECT_EQ(state["output"]["build"]["physics_fitted_to_imported"], Json::array({"My plain"}));
  EXPECT_EQ(state["wardrobe"]["preview"]["pushed"], nullptr);
  EXPECT_EQ(state["physics"]["enabled"], true);
  expect_no_token(state);
}

// (c) A conflict prompt open over a deploy check, a file-dialog answer queued, the agent server
// running, a feedback form sending, 240 frame times.
TEST(GetStateGolden, AConflictPromptAQueuedAnswerTheServerAFeedbackSendAndFullFrameTimes) {
  const FixedEndpoints endpoints;
  auto host = std::make_shared<testkit::FakeHostCtx>();
  host->embedded = true;
  testkit::HeadlessApp fixture({.game = testkit::HeadlessGame::Sample, .settings = fixture_settings(), .ctx = host});
  App& app = fixture.app();
  // A fixed clock, so that times taken from it are equal in every run.
  app.env.clock = [] { return 1000.0; };

  red4::DeployCheckReport report;
  // The path starts with the sample game's folder, which differs between runs; in the golden it
  // begins with <game>.
  report.conflicts.push_back({*fixture.game_dir() / "archive/pc/mod/other_body.archive", "Other Body",
                              std::string("1234"), {"replaces base\\characters\\common\\player_base_bodies\\t0_000_pwa_base__full.mesh"},
                              red4::ModVerdict::InTheWay});
  report.problems.push_back("2 files the mod refers to are missing");
  // Set relative to the App's own present time and not to the system's, so the age of the check is
  // five seconds.
  report.check_time = monotonic_now(app) - std::chrono::seconds(5);
  app.build.deploy.last_check = report;
  // The report is copied into both places: the last check feeds `deploy_check`, and the prompt's
  // own copy feeds `dialog`.
  app.build.deploy.stage = build::ConflictPrompt{red4::ArchiveTarget{red4::ArchiveTarget::Install{red4::ModLayout::Archive}}, report};

  // The queue belongs to the process and not to this App, so it is emptied again after the
  // snapshot. The second name has a byte that is not UTF-8, to take the path conversion through a
  // list.
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({"/picked/project one.toml", "/picked/caf\xE9.toml"}));

  // Port 0 asks the system for any free port, so tests running side by side do not collide; the
  // real number is read back from the server.
  auto server = mcp::start_mcp_server(0, std::string(kToken), app.agents.tool_sender, [] {});
  ASSERT_TRUE(server) << server.error();
  // Read before the server is moved into the App, because the local object is not to be used after
  // that.
  const uint16_t port = server->port();
  app.agents.mcp_server = std::move(*server);

  feedback::FeedbackForm form = feedback::new_feedback_form();
  form.title = "Arms clip through the coat";
  form.description = "After DEPLOY MOD the coat's sleeves cut into the arms.";
  form.include_screenshot = false;
  form.include_log = false;
  form.include_system = false;
  // The sending state is set by hand, so the snapshot shows a report under way without any network
  // traffic.
  form.state = feedback::FeedbackSending{1024, 4096};
  app.feedback.form = std::move(form);
  windows::open(app.windows.feedback);

  // 240 frames, scrambled: sorted they run 11.886 .. 16.666 ms in 0.02 ms steps.
  for (size_t i = 0; i < kFrameTimesKept; ++i) {
    // 7 and 240 share no factor, so every rank comes up exactly once. For i = 0 the rank is 0 and
    // the time 16.666 - 239 * 0.02 = 11.886; for i = 1 it is 7, giving 12.026; rank 239 gives
    // 16.666.
    const size_t rank = (i * 7) % kFrameTimesKept;
    app.main_window.frame_times.push_back(16.666F - static_cast<float>(kFrameTimesKept - 1 - rank) * 0.02F);
  }
  app.main_window.frame_count = 240;

  Json state = get_state_json(app);
  windows::clear_dialog_answer();
  // The real port is checked as a number first, then overwritten with its placeholder, since it
  // would never match a golden.
  EXPECT_EQ(state["mcp"]["port"], port);
  state["mcp"]["port"] = "<port>";
  state = with_placeholders(std::move(state), fixture);
  EXPECT_EQ(keys_of(state), kKeys);
  expect_golden(state, "state_snapshot_c");
  // 16.666 is rounded to two decimals in the answer, and the search pins that spelling.
  EXPECT_NE(dump_pretty(state).find("\"frame_ms_max\": 16.67"), std::string::npos);
  EXPECT_EQ(state["dialog"]["kind"], "conflict");
  EXPECT_EQ(state["feedback"]["endpoint_is_local"], true);
  expect_no_token(state);
  // Ends the server while the rest of the App it was started for is still in place.
  app.agents.mcp_server.reset();
}

// A section keeps its keys whatever the App holds: each golden's sections have the keys of a
// bare App's, in the same order.
TEST(GetStateGolden, EveryFixtureHasTheSameTopLevelAndSectionKeys) {
  for (const std::string_view name : {"state_snapshot_a", "state_snapshot_b", "state_snapshot_c"}) {
    // Reads the golden files themselves and not fresh answers, so a file edited by hand with a key
    // missing or out of place is caught too.
    std::ifstream in(golden_file(name), std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    const Json golden = Json::parse(text.str());
    EXPECT_EQ(keys_of(golden), kKeys) << name;
    // Lists sections that are objects even in a bare App. Those that can be null there, such as
    // `body`, `dialog`, `feedback` or `perf`, have no keys to compare with.
    for (const char* section : {"status", "output", "wardrobe", "view", "inspector", "physics", "settings", "windows",
                                "window", "deploy_check", "mcp", "updates"}) {
      EXPECT_EQ(keys_of(golden[section]), keys_of(get_state_json(App())[section])) << name << " " << section;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Sections built here, on a bare App.

TEST(GetStateSections, WindowsReportEveryWindowAndTheSettingsTab) {
  App app;
  // The closed state first. The tab still reads "general" with no Settings window, so an agent
  // gets a text here, not null.
  EXPECT_EQ(get_state_json(app)["windows"],
            Json::parse(R"({"settings": false, "settings_tab": "general", "bodies": false, "wardrobe": false,
                            "import": false, "edit": false, "help": null, "export_body": false, "feedback": false,
                            "build": false})"));
  windows::open(app.windows.settings);
  // Opening comes first, because the tab lives inside the optional that holds the window's state.
  app.windows.settings->tab = SettingsTab::Advanced;
  app.windows.manage_bodies.emplace();
  windows::open(app.windows.manage_wardrobe);
  app.windows.import_body.emplace();
  app.windows.edit_body.emplace();
  windows::open_updates(app.windows);
  windows::open(app.windows.export_body);
  windows::open(app.windows.feedback);
  // The build window has no optional of its own; it counts as open when the build pane is, which
  // the comparison with `pane_open` below confirms.
  app.build.pane.open = true;
  const Json windows = get_state_json(app)["windows"];
  EXPECT_EQ(windows, Json::parse(R"({"settings": true, "settings_tab": "advanced", "bodies": true, "wardrobe": true,
                                     "import": true, "edit": true, "help": "updates", "export_body": true,
                                     "feedback": true, "build": true})"));
  EXPECT_EQ(windows["build"], get_state_json(app)["output"]["pane_open"]);
  windows::open(app.windows.settings);
  app.windows.settings->tab = SettingsTab::Display;
  // Help is a single window with several pages, so asking for another page replaces "updates" by
  // "about".
  windows::open_about(app.windows);
  EXPECT_EQ(get_state_json(app)["windows"]["settings"], true);
  EXPECT_EQ(get_state_json(app)["windows"]["settings_tab"], "display");
  EXPECT_EQ(get_state_json(app)["windows"]["help"], "about");
}

TEST(GetStateSections, McpShowsThePortTheEmbeddingAndTheQueuedAnswerWithoutTakingIt) {
  App app;
  // Clears whatever an earlier test may have left in the process-wide queue.
  windows::clear_dialog_answer();
  EXPECT_EQ(get_state_json(app)["mcp"],
            Json::parse(R"({"port": null, "ui_tools_running": 0, "embedded_windows": false, "file_dialog_queued": null})"));
  auto host = std::make_shared<testkit::FakeHostCtx>();
  app.main_window.ctx = host;
  // A host alone is not enough: the flag follows what the host says about embedding, and an App
  // without a host reads false as well.
  EXPECT_EQ(get_state_json(app)["mcp"]["embedded_windows"], false);
  host->embedded = true;
  EXPECT_EQ(get_state_json(app)["mcp"]["embedded_windows"], true);

  windows::queue_dialog_answer(windows::DialogAnswer::cancel());
  EXPECT_EQ(get_state_json(app)["mcp"]["file_dialog_queued"], "cancel");
  // Asked twice on purpose: building the snapshot must look at the answer without using it up, or
  // the next file dialog would not receive it.
  EXPECT_EQ(get_state_json(app)["mcp"]["file_dialog_queued"], "cancel") << "still queued";
  // Replaces the waiting cancel instead of lining up behind it, so the queue holds one answer.
  windows::queue_dialog_answer(windows::DialogAnswer::with_paths({"/a/b.toml", "/c/\xFF.glb"}));
  EXPECT_EQ(get_state_json(app)["mcp"]["file_dialog_queued"], Json::array({"/a/b.toml", "/c/\xEF\xBF\xBD.glb"}));
  // The replacement character is for display alone; the queued answer keeps its original FF byte,
  // so the dialog can still open the real file.
  EXPECT_EQ(windows::peek_dialog_answer(), windows::DialogAnswer::with_paths({"/a/b.toml", "/c/\xFF.glb"}));
  windows::clear_dialog_answer();
}

TEST(GetStateSections, FeedbackIsNullWithoutAFormAndNamesItsEndpoint) {
  App app;
  EXPECT_TRUE(get_state_json(app)["feedback"].is_null());
  app.feedback.form = feedback::new_feedback_form();
  struct Case {
    const char* endpoint;  // TVL_FEEDBACK_URL; null: the built-in HTTPS endpoint
    bool local;
  };
  for (const Case c : {Case{"http://127.0.0.1:9000/v1/report", true}, Case{"http://localhost:1/r", true},
                       Case{"https://example.com/v1/report", false}, Case{nullptr, false}}) {
    // Lives for one round of the loop, so each case sets the variable afresh; null stands for the
    // variable not being set.
    const testkit::EnvOverride endpoint("TVL_FEEDBACK_URL", c.endpoint);
    const Json object = get_state_json(app)["feedback"];
    const std::vector<std::string> keys = keys_of(object);
    // Guards the iterator arithmetic on the next line, which would step before the start of a
    // shorter list.
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"open", "endpoint", "endpoint_is_local"}));
    // A form exists but its window was never opened, so the section is present while `open` is
    // false: a draft outlives its window.
    EXPECT_EQ(object["open"], false);
    if (c.endpoint != nullptr) EXPECT_EQ(object["endpoint"], c.endpoint);
    else EXPECT_TRUE(object["endpoint"].get<std::string>().starts_with("https://")) << object["endpoint"];
    // Both spellings of the local machine count, the address and the name, whatever the port.
    EXPECT_EQ(object["endpoint_is_local"], c.local) << object["endpoint"];
  }
}

TEST(GetStateSections, UpdatesReadTheThreeUpdateSettings) {
  App app;
  app.settings.check_updates_on_start = false;
  app.settings.update_last_check = 1'767'225'600;
  app.settings.update_skip_version = "0.3.0";
  const Json updates = get_state_json(app)["updates"];
  EXPECT_EQ(updates["check_on_start"], false);
  EXPECT_EQ(updates["skip_version"], "0.3.0");
  // Checks just that a stored time is shown at all; how it is written is left open here.
  EXPECT_FALSE(updates["last_check"].is_null());
}

TEST(PerfJson, PicksMedianP95AndMaxRoundedHalvesAwayFromZero) {
  EXPECT_TRUE(perf_json({}).is_null());
  // An App that has drawn nothing has no figures, so the entry is null instead of an object full
  // of zeros.
  EXPECT_TRUE(get_state_json(App())["perf"].is_null());
  struct Case {
    std::deque<float> times;
    const char* expected;
  };
  // The picks are real elements of the sorted list, without averaging. Sorted, the pair is 2, 4:
  // the median is element 2 / 2 = 1, so 4.0, and the 95 % pick is 0.95 * 1 cut down to element 0,
  // so 2.0. An infinite time still counts as a frame, but is written as null.
  const Case cases[] = {
      {{16.666F}, R"({"frames":1,"frame_ms_median":16.67,"frame_ms_p95":16.67,"frame_ms_max":16.67})"},
      {{0.125F}, R"({"frames":1,"frame_ms_median":0.13,"frame_ms_p95":0.13,"frame_ms_max":0.13})"},  // 12.5 -> 13
      {{4.0F, 2.0F}, R"({"frames":2,"frame_ms_median":4.0,"frame_ms_p95":2.0,"frame_ms_max":4.0})"},
      {{std::numeric_limits<float>::infinity(), 1.0F, 3.0F},
       R"({"frames":3,"frame_ms_median":3.0,"frame_ms_p95":3.0,"frame_ms_max":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump_compact(perf_json(c.times)), c.expected) << c.expected;

  // 240 frames k + 0.125, scrambled: elements 120, 227 and 239 of the sorted list.
  std::deque<float> times;
  // Every time ends in .125, which a float holds exactly, so rounding meets a true half: 120.125
  // is 12012.5 hundredths and gives 120.13. The 95 % element is 0.95 * 239 = 227.05, cut to 227.
  for (size_t i = 0; i < 240; ++i) times.push_back(static_cast<float>((i * 7) % 240) + 0.125F);
  EXPECT_EQ(dump_compact(perf_json(times)),
            R"({"frames":240,"frame_ms_median":120.13,"frame_ms_p95":227.13,"frame_ms_max":239.13})");
}

TEST(PerfJson, SortsInIeeeTotalOrder) {
  // -0 before +0, and a NaN with the sign bit clear after +infinity.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Plain `<` cannot order NaN, and sorting with it would be undefined behaviour. In total order
  // the list is -0, +0, NaN, so the middle is written 0.0 and not -0.0, and the largest is NaN,
  // hence null.
  EXPECT_EQ(dump_compact(perf_json({nan, 0.0F, -0.0F})),
            R"({"frames":3,"frame_ms_median":0.0,"frame_ms_p95":0.0,"frame_ms_max":null})");
  // A NaN with its sign bit set sorts below minus infinity, so the order is -NaN, -infinity, 5.
  // Both middle picks hit the infinity and become null, while the maximum is an ordinary 5.0.
  EXPECT_EQ(dump_compact(perf_json({-std::numeric_limits<float>::infinity(), 5.0F, -nan})),
            R"({"frames":3,"frame_ms_median":null,"frame_ms_p95":null,"frame_ms_max":5.0})");
}

TEST(GetStateJson, NeverThrowsOnBadBytes) {
  App app;
  // Bad bytes go in through plain texts and paths alike. The lone C3 in the status is a different
  // case from FF: it announces a second byte that never comes.
  app.build.mod_name = "mod \xFF\xFE";
  app.tasks.status = {StatusKind::Info, "bad \xC3"};
  app.feedback.form = feedback::new_feedback_form();
  app.feedback.form->title = "title \xE9";
  app.feedback.form->saved_to = std::filesystem::path("/saved/\xFF.zip");
  app.env.game = red4::GameInstall{"/games/\xFF", false};
  const Json state = get_state_json(app);
  std::string text;
  ASSERT_NO_THROW(text = dump_pretty(state));
  EXPECT_NE(text.find("mod \xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);
  // Parsing the text again shows that the result is still well-formed JSON, not merely that
  // writing it did not throw.
  ASSERT_NO_THROW(Json::parse(text));
}

}  // namespace tvl::app::agent::state_snapshot_test
