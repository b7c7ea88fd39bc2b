// set_include on a headless App over the sample game: bodies or a whole group ticked and
// unticked with the status text of each tick, the build's summary and the unsaved flag, and
// refusals (an unknown second body among them) that leave get_state and the project
// fingerprint as they were.
#include "app/project/include_tool.h"

#include <gtest/gtest.h>

#include <string>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/project/fingerprint.h"
#include "testkit/lib/app_probe.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::project::include_tool_test {

using testkit::refusal_text;
using testkit::reply_text;

// Parses the arguments as JSON first and then runs the tool by its name through the agent
// dispatcher, so the tests see the reply that a call by name gives. The text of a case must
// therefore be valid JSON, even where the tool is meant to refuse it.
mcp::ToolReply set_include(App& app, std::string_view arguments) {
  return agent::run_tool(app, "set_include", Json::parse(arguments));
}

// All cases share one App, so a refusal that left something behind would also spoil the starting
// point of the cases after it. The last case puts the valid index "0" before the unknown "nobody":
// a tool that ticked bodies while still looking up the rest would already have changed the App
// when it refused.
TEST(SetInclude, RefusalsComeBeforeAnyTick) {
  testkit::HeadlessApp fixture(testkit::quiet_start_options());
  App& app = fixture.app();
  const struct {
    const char* rule;
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {"no include", R"({"bodies": ["0"]})", "missing boolean argument `include`"},
      {"include as a text", R"({"include": "true", "bodies": ["0"]})", "missing boolean argument `include`"},
      {"neither bodies nor group", R"({"include": true})", "pass `bodies` (labels, depot paths or indexes) or `group`"},
      {"an empty bodies array", R"({"include": true, "bodies": []})",
       "pass `bodies` (labels, depot paths or indexes) or `group`"},
      {"bodies holding no text", R"({"include": true, "bodies": [0, 1]})",
       "pass `bodies` (labels, depot paths or indexes) or `group`"},
      {"bodies and group", R"({"include": true, "bodies": ["x"], "group": "female_v"})",
       "pass `bodies` (labels, depot paths or indexes) or `group`"},
      {"no such group: the tool's own text", R"({"include": true, "group": "nobody"})",
       "no group `nobody` (see get_state's groups)"},
      {"the second entry unknown ticks nothing", R"({"include": true, "bodies": ["0", "nobody", "3"]})",
       "no body matches `nobody`; see list_bodies"},
  };
  for (const auto& c : cases) {
    // The probe is taken anew for each case and compared after the call, which ties a change of
    // state to the case that made it.
    const std::string before = testkit::app_probe(app);
    EXPECT_EQ(refusal_text(set_include(app, c.arguments)), c.refusal) << c.rule;
    EXPECT_EQ(testkit::app_probe(app), before) << c.rule;
  }
}

// The steps build on each other and must keep their order. The group ticks three female bodies;
// the second step adds Male V, and index "0", already ticked, still gets its own status; the third
// takes index "3", the masculine body, out again; the last empties the build, so `includes` turns
// from a text into null.
TEST(SetInclude, TicksBodiesOrAGroupAndAnswersWhatTheBuildHolds) {
  testkit::HeadlessApp fixture(testkit::quiet_start_options());
  App& app = fixture.app();
  const struct {
    const char* rule;
    std::string arguments;
    std::string answer;  // compact JSON
    // Only the third step sets it. The first two expect `unsaved_changes` false even though bodies
    // were ticked, as the test has stored no baseline by then. The fourth is still measured
    // against the baseline of the third.
    bool baseline = false;  // take a saved baseline before the call
  } steps[] = {
      {"a group with an empty bodies array", R"j({"include": true, "bodies": [], "group": "FEMALE_V"})j",
       R"j({"status":["Female V is included in builds: Player body (feminine), )j"
       R"j(Player body (feminine, small breasts), Player body (feminine, big breasts)"],"includes":"Female V (plain, small, big)","unsaved_changes":false})j"},
      {"two bodies, each with its status", R"j({"include": true, "bodies": ["player body (masculine)", "0"]})j",
       R"j({"status":["Player body (masculine) is included in builds",)j"
       R"j("Player body (feminine) is included in builds"],)j"
       R"j("includes":"Female V (plain, small, big), Male V","unsaved_changes":false})j"},
      {"unticking one body after a save", R"j({"include": false, "bodies": ["3"]})j",
       R"j({"status":["Player body (masculine) is left out of builds"],"includes":"Female V (plain, small, big)",)j"
       R"j("unsaved_changes":true})j",
       true},
      {"unticking the group leaves nothing", R"j({"include": false, "group": "female_v"})j",
       R"j({"status":["Female V is left out of builds"],"includes":null,"unsaved_changes":true})j"},
  };
  for (const auto& step : steps) {
    if (step.baseline) app.project.saved_fingerprint = project_fingerprint(app);
    const std::string text = reply_text(set_include(app, step.arguments));
    // Stops here with the raw reply in the message if it is not JSON, before the parse below would
    // fail on it. Parsing and dumping again removes differences in spacing, while the order of the
    // keys still counts.
    ASSERT_TRUE(Json::accept(text)) << step.rule << ": " << text;
    EXPECT_EQ(Json::parse(text).dump(), step.answer) << step.rule;
  }
}

}  // namespace tvl::app::project::include_tool_test
