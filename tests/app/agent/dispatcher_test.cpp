/*
 * Pins down how a tool call is dispatched by name and how its answer is worded. Tests that need
 * state build a plain App, set its busy text or status line directly and compare the reply or
 * refusal that comes back, with no window or frame involved. Busy text and status line are the
 * shared state from which most reply texts are chosen, so their precedence is what the later
 * tables spell out.
 */
#include "app/kit/agent/dispatcher.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <variant>

#include "app/kit/agent/replies.h"
#include "app/kit/agent/tool_pump.h"
#include "app/base/app.h"
#include "app/model/agent/tool_row.h"
#include "mcp/catalog.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::agent::dispatcher_test {

// Names are compared byte for byte: a different capital, a stray space or newline, a shortened or
// lengthened name and the empty name all miss. `screenshot` and `ui_click` are catalogued tools
// but miss too, because run_tool finds only tools that have a table row.
TEST(RunTool, MatchesNamesExactlyAndRefusesTheRestWithTheNameAsSent) {
  App app;
  const std::string refused[] = {"Get_state", "get_state ", " get_state", "GET_STATE", "get_stat",
                                 "get_states", "", "get_state\n", "list_bodies ", "Set_View",
                                 "Send_feedback", "screenshot", "ui_click"};
  for (const std::string& name : refused) {
    const mcp::ToolReply reply = run_tool(app, name, Json::object());
    ASSERT_FALSE(reply.has_value()) << name;
    EXPECT_EQ(reply.error(), "unknown tool `" + name + "`");
  }
  // The exact name must still answer, or a dispatch that refused everything would pass the loop
  // above.
  const Json state = Json::parse(testkit::reply_text(run_tool(app, "get_state", Json::object())));
  EXPECT_TRUE(state.contains("busy"));
}

TEST(ToolTable, EveryDispatchedNameIsInTheCatalogueOnceAndEveryAppHoldsTheTable) {
  const Json catalogue = mcp::tool_list();
  std::map<std::string, int> listed;
  for (const Json& tool : catalogue) ++listed[tool["name"].get<std::string>()];
  std::map<std::string, int> dispatched;
  for (const ToolRow& row : tool_table()) {
    const std::string name(row.name);
    ++dispatched[name];
    // If the catalogue lacks the name, this lookup inserts it with a count of 0 and the check
    // fails. The extra entry does not disturb the leftover set below, which skips names that have
    // a row.
    EXPECT_EQ(listed[name], 1) << name << " is not in the catalogue exactly once";
    EXPECT_NE(row.handler, nullptr) << name;
  }
  for (const auto& [name, count] : dispatched) EXPECT_EQ(count, 1) << name << " has more than one row";
  // Every catalogued tool has its handler but those the pump answers itself: the screenshot
  // and the UI-driving calls, read into drive jobs.
  std::set<std::string> not_dispatched;
  for (const auto& [name, count] : listed)
    if (!dispatched.contains(name)) not_dispatched.insert(name);
  const std::set<std::string> kAnsweredByThePump = {"screenshot", "ui_click", "ui_drag",        "ui_scroll",    "ui_hover",
                                                    "ui_type",    "ui_key",   "ui_click_label", "ui_set_value", "ui_wait"};
  // Comparing whole sets catches both directions: a catalogued tool that nothing handles, and a
  // pump-answered tool that gains a table row.
  EXPECT_EQ(not_dispatched, kAnsweredByThePump);
  for (const std::string& name : not_dispatched)
    EXPECT_TRUE(tool_needs_drawing(name)) << name;
  App app;
  // Equal data pointers, not just equal contents, show that the App refers to the one shared table
  // rather than to a copy.
  EXPECT_EQ(app.agents.tools.data(), tool_table().data());
  EXPECT_EQ(app.agents.tools.size(), tool_table().size());
}

TEST(RunTool, GetStateIgnoresItsArgumentsWhateverTheirKind) {
  App app;
  app.main_window.frame_count = 9;
  // The last value sets `busy` to true, a key the reply also has. The reply must still say null,
  // which shows that arguments do not leak into the snapshot.
  for (const Json& arguments : {Json::object(), Json::parse(R"(["busy", 1])"), Json(nullptr), Json("x"),
                                Json::parse(R"({"busy": true})")}) {
    const Json state = Json::parse(testkit::reply_text(run_tool(app, "get_state", arguments)));
    EXPECT_EQ(state["frame"], 9) << arguments.dump();
    EXPECT_TRUE(state["busy"].is_null());
  }
}

TEST(BusyRefusal, OnlyWhileATaskHoldsTheBusyState) {
  App app;
  EXPECT_EQ(busy_refusal(app), std::nullopt);
  app.tasks.busy = "Building mod...";
  EXPECT_EQ(busy_refusal(app), "busy: Building mod...; poll get_state until busy is null");
  // What counts is whether the optional holds a value, not whether its text has characters, so an
  // empty busy text still refuses.
  app.tasks.busy = "";
  EXPECT_EQ(busy_refusal(app), "busy: ; poll get_state until busy is null");
}

// The reply text lets a running task hide the status line, while the message text ignores the
// task. With `Building mod...` running and the error `Mod failed: x`, the first reads `busy:
// Building mod...` and the second `error: Mod failed: x`.
TEST(StatusTexts, BusyThenErrorThenTheMessage) {
  struct Case {
    std::optional<std::string> busy;
    StatusMessage status;
    std::string reply;    // status_reply_text
    std::string message;  // status_message_text
  };
  const Case cases[] = {
      {std::nullopt, {StatusKind::Info, "Ready"}, "Ready", "Ready"},
      {std::nullopt, {StatusKind::Error, "Mod failed: disk full"}, "error: Mod failed: disk full",
       "error: Mod failed: disk full"},
      {"Building mod...", {StatusKind::Info, "Morphing Female V..."}, "busy: Building mod...", "Morphing Female V..."},
      {"Building mod...", {StatusKind::Error, "Mod failed: x"}, "busy: Building mod...", "error: Mod failed: x"},
      {std::nullopt, {StatusKind::Info, ""}, "", ""},
  };
  for (const Case& c : cases) {
    App app;
    app.tasks.busy = c.busy;
    app.tasks.status = c.status;
    EXPECT_EQ(status_reply_text(app), c.reply) << c.status.text;
    EXPECT_EQ(status_message_text(app), c.message) << c.status.text;
  }
}

// An error fails the call even while a task runs and a quiet text is given. An info yields to the
// busy text under StatusAnswer::Reply but not under Message. With no outcome, the quiet text
// answers if there is one, otherwise the busy text or the current line.
TEST(OutcomeReply, AnErrorFailsTheCallAndSayingNothingKeepsTheLine) {
  const StatusMessage earlier{StatusKind::Info, "Ready"};
  struct Case {
    const char* rule;
    std::optional<std::string> busy;
    Outcome outcome;
    StatusAnswer answer;
    std::optional<std::string> quiet;
    bool failed;
    std::string reply;
    StatusMessage shown;  // the status line afterwards
  };
  const Case cases[] = {
      {"an info answers with its text", std::nullopt, StatusMessage{StatusKind::Info, "Saved p.corv"},
       StatusAnswer::Message, std::nullopt, false, "Saved p.corv", {StatusKind::Info, "Saved p.corv"}},
      {"an error fails the call", "Loading Woman...", StatusMessage{StatusKind::Error, "Could not save: x"},
       StatusAnswer::Reply, "quiet", true, "error: Could not save: x", {StatusKind::Error, "Could not save: x"}},
      {"a running task answers with its busy text", "Loading Woman...", StatusMessage{StatusKind::Info, "New project"},
       StatusAnswer::Reply, std::nullopt, false, "busy: Loading Woman...", {StatusKind::Info, "New project"}},
      {"the message answer has no busy case", "Loading Woman...", StatusMessage{StatusKind::Info, "New project"},
       StatusAnswer::Message, std::nullopt, false, "New project", {StatusKind::Info, "New project"}},
      {"nothing said: the quiet text", std::nullopt, std::nullopt, StatusAnswer::Reply, "selected slider set A", false,
       "selected slider set A", earlier},
      {"nothing said: the line as it was", std::nullopt, std::nullopt, StatusAnswer::Reply, std::nullopt, false, "Ready",
       earlier},
      {"nothing said while busy: the busy text", "Loading Woman...", std::nullopt, StatusAnswer::Reply, std::nullopt,
       false, "busy: Loading Woman...", earlier},
  };
  for (const Case& c : cases) {
    App app;
    app.tasks.busy = c.busy;
    app.tasks.status = earlier;
    const mcp::ToolReply reply = outcome_reply(app, c.outcome, c.answer, c.quiet);
    ASSERT_EQ(reply.has_value(), !c.failed) << c.rule;
    EXPECT_EQ(c.failed ? reply.error() : testkit::reply_text(reply), c.reply) << c.rule;
    // An outcome replaces the status line even when the caller was answered with the busy text
    // instead.
    EXPECT_EQ(app.tasks.status, c.shown) << c.rule;
  }
}

// The keys go in as z, a, m, e, s so that any sorting would show. Empty containers stay on one
// line, and the UTF-8 bytes pass through unescaped while the newline becomes `\n`.
TEST(JsonReply, IsOneTextItemOfPrettyJsonInInsertionOrder) {
  EXPECT_EQ(testkit::reply_text(json_reply(Json::object())), "{}");
  EXPECT_EQ(testkit::reply_text(json_reply(Json::array())), "[]");
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = Json::array({true, nullptr});
  value["m"] = Json::object();
  value["e"] = Json::array();
  value["s"] = "caf\xC3\xA9 / <b> & `x`\n";
  EXPECT_EQ(testkit::reply_text(json_reply(value)),
            "{\n"
            "  \"z\": 1,\n"
            "  \"a\": [\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"m\": {},\n"
            "  \"e\": [],\n"
            "  \"s\": \"caf\xC3\xA9 / <b> & `x`\\n\"\n"
            "}");
}

}  // namespace tvl::app::agent::dispatcher_test
