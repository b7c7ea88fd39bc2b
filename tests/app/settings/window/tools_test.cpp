/*
 * Runs the agent tools for settings, paths and the cache by name through the dispatcher, with JSON
 * arguments, on a headless App without a game. Each test compares the tool's reply or refusal with
 * what the App holds afterwards, in memory, in the settings file or in the data folder. The rules
 * pinned are that numbers out of range are clamped, a refused call leaves no trace, and a bad
 * folder is reported in the answer instead of refused.
 */
#include "app/shell/settings_window/tools.h"

#include <gtest/gtest.h>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/kit/settings/user_folders.h"
#include "tests/app/project/toml_file_support.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::settings::tools_test {
namespace {

using testing::read_text;
using testkit::refusal_text;
using testkit::reply_text;

struct SettingsTools {
  testkit::HeadlessApp headless{testkit::no_game_options(nullptr)};
  App& app() { return headless.app(); }
  mcp::ToolReply call(std::string_view tool, std::string_view arguments) {
    return agent::run_tool(app(), tool, Json::parse(arguments));
  }
  // The raw text of the file, so a test can check how a value is written as well as what it is.
  std::string settings_text() { return read_text(headless.settings_file()); }
};

TEST(SetOptions, StoresClampsSavesAndAnswersTheSettings) {
  SettingsTools tools;
  // One call mixes three outcomes: 3 is clamped to 2.0, valid values are stored, and the text
  // given for a boolean is skipped without refusing the rest.
  const mcp::ToolReply reply = tools.call(
      "set_options", R"({"ui_scale": 3, "high_contrast": true, "garment_color": "#000aff", "on_start": "nothing",
                         "reduce_motion": "yes"})");
  ASSERT_TRUE(reply) << refusal_text(reply);
  const Json answer = Json::parse(reply_text(reply));
  EXPECT_EQ(answer["ui_scale"], 2.0);
  EXPECT_EQ(answer["high_contrast"], true);
  EXPECT_EQ(answer["reduce_motion"], false) << "a value of the wrong kind is left alone";
  EXPECT_EQ(answer["garment_color"], "#000aff");
  EXPECT_EQ(answer["on_start"], "nothing");
  const std::string saved = tools.settings_text();
  EXPECT_NE(saved.find("ui_scale = 2.0"), std::string::npos) << saved;
  EXPECT_NE(saved.find("high_contrast = true"), std::string::npos) << saved;

  struct Case {
    const char* arguments;
    float stored;
  };
  // One value below the range, one inside and one above it; the limits 0.75 and 2.0 are the 75 %
  // and 200 % ends of the window's slider. The calls share one App, so each overwrites the last.
  const Case scales[] = {{R"({"ui_scale": 0.5})", 0.75f}, {R"({"ui_scale": 1.25})", 1.25f}, {R"({"ui_scale": 10})", 2.0f}};
  for (const Case& c : scales) {
    ASSERT_TRUE(tools.call("set_options", c.arguments)) << c.arguments;
    EXPECT_EQ(tools.app().settings.ui_scale, c.stored) << c.arguments;
  }
}

TEST(SetOptions, ARefusalChangesNothingInMemoryOrOnDisk) {
  SettingsTools tools;
  // A successful call first, so that there is a saved file to compare with after the refusals.
  ASSERT_TRUE(tools.call("set_options", R"({"blur_intimate": false})"));
  const std::string before = tools.settings_text();
  const Json shown_before = Json::parse(reply_text(tools.call("get_state", "{}")))["settings"];
  struct Case {
    const char* arguments;
    const char* refusal;
  };
  // Each case pairs valid options with a bad one. A tool that stored values while still checking
  // would leave `reduce_motion` or the 1.5 scale behind, so the whole call has to be checked
  // before anything is stored. "Body" is refused because the words match by exact case.
  const Case cases[] = {
      {R"({"reduce_motion": true, "on_start": "Body"})", "unknown on_start `Body`"},
      {R"({"colorblind": true, "garment_color": "red"})", "garment_color `red` is not #rrggbb"},
      {R"({"ui_scale": 1.5, "high_contrast": true, "sync_body": false, "garment_color": "bad"})",
       "garment_color `bad` is not #rrggbb"},
      {R"({"garment_color": "#102030", "debug_logging": true, "on_start": "later"})", "unknown on_start `later`"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_text(tools.call("set_options", c.arguments)), c.refusal);
  EXPECT_FALSE(tools.app().settings.reduce_motion);
  EXPECT_FALSE(tools.app().settings.colorblind);
  EXPECT_FALSE(tools.app().settings.high_contrast);
  EXPECT_FALSE(tools.app().settings.debug_logging);
  // Comparing the whole section also covers the options not checked one by one above, such as the
  // scale and the garment colour.
  EXPECT_EQ(Json::parse(reply_text(tools.call("get_state", "{}")))["settings"], shown_before);
  EXPECT_EQ(tools.settings_text(), before);
}

TEST(SetPaths, WithoutArgumentsAnswersBothRows) {
  SettingsTools tools;
  const mcp::ToolReply reply = tools.call("set_paths", "{}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(Json::parse(reply_text(reply)),
            Json::parse(R"({"game": {"path": null, "check": "empty"}, "wolvenkit_cli": {"path": null, "check": "empty"}})"));
}

TEST(SetPaths, AnInvalidFolderIsNoRefusal) {
  SettingsTools tools;
  const mcp::ToolReply reply = tools.call("set_paths", R"({"game": "/nowhere/at/all"})");
  ASSERT_TRUE(reply);
  const Json answer = Json::parse(reply_text(reply));
  // The call succeeds, yet the rejected folder is not linked: `path` stays null and `check`
  // carries the reason. Just its "invalid: " prefix is pinned.
  EXPECT_TRUE(answer["game"]["path"].is_null());
  EXPECT_TRUE(answer["game"]["check"].get<std::string>().starts_with("invalid: ")) << answer.dump();
  EXPECT_EQ(answer["wolvenkit_cli"]["check"], "empty");
}

TEST(ClearCacheTool, RefusedWhileBusyElseTheStatusReply) {
  SettingsTools tools;
  // The busy text is set directly, with no task running, because the refusal quotes it word for
  // word.
  tools.app().tasks.busy = "Building mod...";
  EXPECT_EQ(refusal_text(tools.call("clear_cache", "{}")), "busy: Building mod...; poll get_state until busy is null");
  tools.app().tasks.busy.reset();
  std::filesystem::create_directories(data_folder() / "depot");
  // 260,000 bytes are 0.26 million, shown as 0.3; dividing by 1,048,576 would give 0.25 and show
  // 0.2, so this size also pins the unit.
  testing::write_text(data_folder() / "depot" / "mesh.glb", std::string(260'000, 'x'));
  const mcp::ToolReply reply = tools.call("clear_cache", "{}");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply_text(reply), "Cache cleared (0.3 MB)");
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "depot"));
  // The Settings window is already open here, since a start without a game and the CLI opens it;
  // its displayed cache size must follow the clearing.
  EXPECT_EQ(tools.app().windows.settings->cache_size, 0u);
}

}  // namespace
}  // namespace tvl::app::settings::tools_test
