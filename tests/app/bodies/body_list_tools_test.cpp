// list_bodies and set_active_body on a headless App over the sample game: the rows of the body
// list, a body ticked by index, label or depot path with its status message, and refusals that
// leave get_state and the project fingerprint as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/agent/dispatcher.h"
#include "app/app.h"
#include "app/bodies/include_ticks.h"
#include "testkit/lib/app_probe.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::bodies::body_list_tools_test {

using testkit::refusal_text;
using testkit::reply_text;

// Positions in app.bodies for the sample game. The tests also spell them as text ("3" for the
// masculine body, "+1" for this one), so a change in list order has to be carried into those
// strings too.
constexpr size_t kBigBreastsRow = 1;
constexpr size_t kMaleRow = 3;

// Takes the arguments as JSON text, so a case can pass something that is not an object, such as
// [1] or ["0"], and see how the tool answers it.
mcp::ToolReply call(App& app, std::string_view tool, std::string_view arguments) {
  return agent::run_tool(app, tool, Json::parse(arguments));
}

// Walks app.bodies, so the labels come out in list order whatever order they were ticked in; the
// cases below compare whole vectors and depend on that.
std::vector<std::string> included_labels(const App& app) {
  std::vector<std::string> labels;
  for (const BodyEntry& entry : app.bodies)
    if (is_included(app, entry)) labels.push_back(entry.label);
  return labels;
}

// Ticks row 3 first, then expects `include` on that row alone, which also shows that no body
// starts out ticked.
TEST(ListBodies, OneRowPerBodyInListOrderWithItsTick) {
  testkit::HeadlessApp fixture(testkit::quiet_start_options());
  App& app = fixture.app();
  // Both the tool call and the indexing below need row 3 to exist, so a shorter list has to end
  // the test here.
  ASSERT_GT(app.bodies.size(), kMaleRow);
  ASSERT_EQ(reply_text(call(app, "set_active_body", R"({"body": "3"})")),
            "Player body (masculine) is included in builds");

  const Json rows = Json::parse(reply_text(call(app, "list_bodies", "{}")));
  ASSERT_EQ(rows.size(), app.bodies.size());
  for (size_t position = 0; position < rows.size(); ++position) {
    EXPECT_EQ(rows[position]["index"], position);
    EXPECT_EQ(rows[position]["label"], app.bodies[position].label);
    EXPECT_EQ(rows[position]["depot_path"], app.bodies[position].depot_path);
    EXPECT_EQ(rows[position]["include"], position == kMaleRow) << position;
  }
  // Compared below through dump(), as text, so a wrong value type or an extra key fails the test
  // as well as a wrong value.
  Json male = Json::object();
  male["index"] = kMaleRow;
  male["label"] = "Player body (masculine)";
  male["depot_path"] = app.bodies[kMaleRow].depot_path;
  male["imported"] = false;
  male["modified"] = false;
  male["group"] = "male_v";
  male["include"] = true;
  male["active"] = true;
  EXPECT_EQ(rows[kMaleRow].dump(), male.dump()) << "keys in this order";
  EXPECT_EQ(rows[0]["group"], "female_v");
  EXPECT_EQ(reply_text(call(app, "list_bodies", "[1]")), reply_text(call(app, "list_bodies", "{}")))
      << "arguments play no part";
}

// The cases share one App and their ticks add up, so their order matters: body 0 first, then 3,
// then 1, which lands between them because the labels are in list order. The last case names body
// 1 again and expects the same three, since a repeated call must not untick it.
TEST(SetActiveBody, TicksTheBodyNamedByIndexLabelOrDepotPath) {
  testkit::HeadlessApp fixture(testkit::quiet_start_options());
  App& app = fixture.app();
  struct Case {
    const char* rule;
    std::string body;
    std::string answer;
    std::vector<std::string> included;  // the ticked bodies after it, in list order
  };
  const std::string big = app.bodies[kBigBreastsRow].label;
  const std::string male = app.bodies[kMaleRow].label;
  std::vector<Case> cases = {
      {"an index with blanks", " 0 ", "Player body (feminine) is included in builds", {"Player body (feminine)"}},
      {"a label in other letter case", "PLAYER BODY (MASCULINE)", male + " is included in builds",
       {"Player body (feminine)", male}},
      {"a depot path with slashes", "/" + app.bodies[kBigBreastsRow].depot_path, big + " is included in builds",
       {"Player body (feminine)", big, male}},
      {"the same body again", "+1", big + " is included in builds", {"Player body (feminine)", big, male}},
  };
  for (Case& c : cases) {
    // Turns a depot path such as base\a.mesh into base/a.mesh, so the tool has to match it despite
    // the other separator and the leading slash added above. The other cases hold no backslash and
    // pass through unchanged.
    std::replace(c.body.begin(), c.body.end(), '\\', '/');
    EXPECT_EQ(reply_text(call(app, "set_active_body", Json{{"body", c.body}}.dump())), c.answer) << c.rule;
    EXPECT_EQ(included_labels(app), c.included) << c.rule;
  }
}

// The first three cases fail because `body` is not there as a string, the last two because the
// string matches nothing. "999" gets the same refusal as an unknown label, so an index out of
// range has no message of its own.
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
    // Probed afresh for each case, so a refusal that did change something is reported under its
    // own rule and does not spill into the next.
    const std::string before = testkit::app_probe(app);
    EXPECT_EQ(refusal_text(call(app, "set_active_body", c.arguments)), c.refusal) << c.rule;
    EXPECT_EQ(testkit::app_probe(app), before) << c.rule;
  }
}

}  // namespace tvl::app::bodies::body_list_tools_test
