#include "app/state_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/agent/replies.h"
#include "app/app.h"
#include "testkit/lib/headless_app.h"

namespace tvl::app::agent::state_snapshot_test {

constexpr std::string_view kToken = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The top-level keys in their order.
const std::vector<std::string> kKeys = {
    "busy",          "status",          "game",          "phantom_liberty", "wolvenkit_cli", "body",
    "slider_set",    "sliders",         "modified_bodies", "included_bodies", "active_bodies", "groups",
    "output",        "wardrobe",        "view",            "inspector",       "project",       "project_title",
    "unsaved_changes", "settings",      "export_body",     "window",          "deploy_check",  "frame"};

TEST(GetStateJson, GoldenSnapshotOfABusyAppWithAGameAndTheCli) {
  App app;
  app.busy = "Loading body...";
  app.status = {StatusKind::Error, "Mod failed: disk \"D\" full"};
  app.game = red4::GameInstall{"/games/Cyberpunk 2077", true};
  app.wolvenkit_cli = std::make_shared<const red4::WolvenKitCli>("/tools/WolvenKit/WolvenKit.CLI");
  app.frame_count = 18446744073709551615ull;
  app.settings.mcp_token = std::string(kToken);
  const std::string text = dump_pretty(get_state_json(app));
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
            "  \"export_body\": null,\n"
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
            "  \"frame\": 18446744073709551615\n"
            "}");
  EXPECT_EQ(text.find(kToken), std::string::npos);
}

TEST(GetStateJson, AnIdleAppWithNothingLinked) {
  App app;
  app.status = {StatusKind::Info, "Ready"};
  app.game = red4::GameInstall{"/games/base only", false};
  const Json state = get_state_json(app);
  EXPECT_EQ(keys_of(state), kKeys);
  EXPECT_TRUE(state["busy"].is_null());
  EXPECT_EQ(state["status"], Json::parse(R"({"kind": "info", "message": "Ready"})"));
  EXPECT_EQ(keys_of(state["status"]), (std::vector<std::string>{"kind", "message"}));
  EXPECT_EQ(state["phantom_liberty"], false);
  EXPECT_TRUE(state["wolvenkit_cli"].is_null());
  EXPECT_EQ(state["frame"], 0u);
  EXPECT_TRUE(state["frame"].is_number_unsigned());
}

TEST(GetStateJson, OfAHeadlessAppWithoutAGame) {
  app::settings::Settings settings;
  settings.check_updates_on_start = false;
  settings.mcp_token = std::string(kToken);
  testkit::HeadlessApp fixture({.game = testkit::HeadlessGame::None, .wolvenkit = false, .settings = settings});
  Json state = get_state_json(fixture.app());
  EXPECT_EQ(state["groups"].size(), 17u) << "the catalogue's groups; their layout has tests of its own";
  state.erase("groups");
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
            R"j("project":null,"project_title":"(Unsaved)","unsaved_changes":false,)j"
            R"("settings":{"ui_scale":1.0,"reduce_motion":false,"colorblind":false,"high_contrast":false,)"
            R"("debug_logging":false,"on_start":"body","sync_body":false,"blur_intimate":false,"garment_color":"#a8293d",)"
            R"("mcp_on_start":false,"mcp_port":47823,"last_body":null,"last_project":null,"check_updates_on_start":false,)"
            R"("update_skip_version":null,"imported_bodies":0,"imported_garments":[]},"export_body":null,)"
            R"("window":{"size":[0.0,0.0],"pixels_per_point":1.0,"maximized":null,"minimized":null},)"
            R"("deploy_check":{"last_check":null,"moved_mods":[]},"frame":0})");
}

TEST(GetStateJson, OfAHeadlessAppOnTheSampleGameAndTheStandIn) {
  app::settings::Settings settings;
  settings.check_updates_on_start = false;
  settings.mcp_token = std::string(kToken);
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
  const std::filesystem::path odd("/games/caf\xE9/\xFF\xFE/ok \xC3\xA9");
  EXPECT_EQ(path_text(odd), "/games/caf\xEF\xBF\xBD/\xEF\xBF\xBD\xEF\xBF\xBD/ok \xC3\xA9");
  EXPECT_EQ(path_json(odd), Json(path_text(odd)));
  EXPECT_EQ(path_json(std::optional<std::filesystem::path>()), Json(nullptr));
  EXPECT_EQ(path_json(std::optional<std::filesystem::path>("/a b")), Json("/a b"));

  App app;
  app.game = red4::GameInstall{odd, false};
  const std::string text = dump_pretty(get_state_json(app));
  EXPECT_NE(text.find("\"game\": \"/games/caf\xEF\xBF\xBD/\xEF\xBF\xBD\xEF\xBF\xBD/ok \xC3\xA9\""), std::string::npos)
      << text;
}

TEST(ScaledF32Json, MultipliesInSinglePrecisionThenWidens) {
  // 0.1f * 1000 is exactly 100 in f32; widened first it would be 100.00000149011612
  EXPECT_EQ(dump_compact(scaled_f32_json(0.1f, 1000.0f)), "100.0");
  EXPECT_EQ(dump_compact(scaled_f32_json(0.002f, 1000.0f)), "2.0");
  EXPECT_EQ(dump_compact(scaled_f32_json(1.0f, 57.29578f)), "57.295780181884766");
  EXPECT_EQ(dump_compact(scaled_f32_json(0.35f, 100.0f)), "35.0");
  EXPECT_EQ(dump_compact(scaled_f32_json(std::nanf(""), 1000.0f)), "null");
  EXPECT_EQ(dump_compact(scaled_f32_json(3.0e38f, 100.0f)), "null");  // overflows f32
  EXPECT_EQ(dump_compact(scaled_f32_json(std::numeric_limits<float>::infinity(), 0.0f)), "null");
}

}  // namespace tvl::app::agent::state_snapshot_test
