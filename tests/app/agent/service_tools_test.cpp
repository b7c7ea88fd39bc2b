/*
 * Runs the log and file dialog tools by name through run_tool and compares the whole reply text,
 * with "refused: " before each refusal. The log tests write a known file into the log folder first
 * and then ask for its last lines. The dialog tests work on one queued answer that lives outside
 * the App, so it has to be cleared around each test and set before each case. The last test checks
 * that the service rows are in the general tool table with the same handlers.
 */
#include "app/kit/agent/service_tools.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/agent/dispatcher.h"
#include "app/base/app.h"
#include "app/base/logging.h"
#include "app/project/fingerprint.h"
#include "app/shell/state_snapshot.h"
#include "app/model/agent/tool_row.h"
#include "app/kit/windows/file_dialog.h"
#include "testkit/lib/fake_host_ctx.h"
#include "testkit/lib/headless_app.h"
#include "testkit/lib/tool_replies.h"

namespace tvl::app::agent::service_tools_test {

namespace fs = std::filesystem;
using testkit::reply_text;

// A headless App without a game, its log folder in its private data folder.
struct ServiceFixture {
  // Declared before headless, whose initializer uses it; members are built in this order.
  std::shared_ptr<testkit::FakeHostCtx> ctx = std::make_shared<testkit::FakeHostCtx>();
  testkit::HeadlessApp headless{testkit::no_game_options(ctx)};
  App& app() { return headless.app(); }

  void write_log(const std::string& text) {
    // Creating the folder does nothing if it exists, and trunc replaces an earlier log, so the
    // file holds exactly the given text.
    fs::create_directories(log_dir());
    std::ofstream(log_dir() / "tavrel_rCURRENT.log", std::ios::binary | std::ios::trunc) << text;
  }
  std::string tool(std::string_view name, const Json& arguments) {
    return reply_text(run_tool(app(), name, arguments));
  }
};

// The snapshot and the project fingerprint, to check that a refusal changed nothing.
struct Unchanged {
  // Takes the state at construction; the call operator takes it again later and compares. Build it
  // after the last intended change, or that change counts as a difference.
  explicit Unchanged(const App& app)
      : state(dump_compact(get_state_json(app))), fingerprint(project::project_fingerprint(app)) {}
  bool operator()(const App& app) const {
    return dump_compact(get_state_json(app)) == state && project::project_fingerprint(app) == fingerprint;
  }
  std::string state;
  uint64_t fingerprint;
};

// "line 1\r\n" ... "line {count}\r\n".
std::string numbered_log(size_t count) {
  std::string text;
  for (size_t i = 1; i <= count; ++i) text += fmt::format("line {}\r\n", i);
  return text;
}

// "line {first}\n" ... "line {last}" without a final line feed.
std::string numbered_lines(size_t first, size_t last) {
  std::string text;
  for (size_t i = first; i <= last; ++i) text += fmt::format("{}line {}", i > first ? "\n" : "", i);
  return text;
}

// [SECTION] get_log

TEST(LogLineCount, ANonNegativeIntegerClampedToOneTo500ElseForty) {
  // Only integers of zero or more are clamped: 0 becomes 1 and 10000 becomes 500. The unsigned
  // 2^63 must not turn negative on the way and so gives 500. A negative number falls back to 40
  // instead of being raised to 1, and 3.0 does too, because it is stored as a floating-point
  // number.
  const struct {
    Json lines;
    size_t count;
  } cases[] = {
      {0, 1}, {1, 1}, {7, 7}, {500, 500}, {10000, 500}, {Json(uint64_t{1} << 63), 500}, {-5, 40}, {2.5, 40},
      {3.0, 40}, {"7", 40}, {true, 40}, {nullptr, 40},
  };
  for (const auto& c : cases) EXPECT_EQ(log_line_count(Json{{"lines", c.lines}}), c.count) << c.lines;
  EXPECT_EQ(log_line_count(Json::object()), 40u);
  // Arguments that are not an object have no "lines" to look up and get the default.
  EXPECT_EQ(log_line_count(Json::array({5})), 40u);
}

TEST(LastLogLines, SplitAtLineFeedsDroppingTheCarriageReturnBefore) {
  // A final line feed ends the last line and starts no further one, but an empty line in between
  // counts: the last two of "one\n\nthree\n" are "" and "three". In "a\rb\n\r\n" the first
  // carriage return stays, as no line feed follows it.
  const struct {
    const char* text;
    size_t count;
    const char* lines;
  } cases[] = {
      {"", 5, ""},
      {"one", 5, "one"},
      {"one\n", 5, "one"},
      {"one\r\ntwo\r\n", 5, "one\ntwo"},
      {"one\r\ntwo\r\nthree", 2, "two\nthree"},
      {"one\n\nthree\n", 2, "\nthree"},
      {"a\rb\n\r\n", 2, "a\rb\n"},
      {"one\ntwo\n", 1, "two"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_log_lines(c.text, c.count), c.lines) << c.text;
}

TEST(GetLog, TheLastLinesOfTheCurrentLog) {
  ServiceFixture fixture;
  fixture.write_log(numbered_log(600));
  const struct {
    Json arguments;
    std::string answer;
  } cases[] = {
      {Json{{"lines", 0}}, "line 600"},
      {Json{{"lines", 3}}, numbered_lines(598, 600)},
      {Json{{"lines", 10000}}, numbered_lines(101, 600)},
      {Json{{"lines", -5}}, numbered_lines(561, 600)},
      {Json{{"lines", 2.5}}, numbered_lines(561, 600)},
      {Json::object(), numbered_lines(561, 600)},
  };
  for (const auto& c : cases) EXPECT_EQ(fixture.tool("get_log", c.arguments), c.answer) << c.arguments;
}

TEST(GetLog, UndecodableBytesShowAsReplacementCharacters) {
  ServiceFixture fixture;
  // A lone 0xFF byte is never valid UTF-8; the rest of its line has to survive the replacement.
  fixture.write_log("first\nbad \xff byte\r\n");
  EXPECT_EQ(fixture.tool("get_log", Json{{"lines", 2}}), "first\nbad \uFFFD byte");
}

TEST(GetLog, AMissingLogIsRefusedWithTheReadError) {
  ServiceFixture fixture;
  // remove does not fail if the file is already absent, so the test does not depend on one having
  // been written.
  fs::remove(log_dir() / "tavrel_rCURRENT.log");
  const std::string answer = fixture.tool("get_log", Json::object());
  EXPECT_TRUE(answer.starts_with("refused: could not read the log: ")) << answer;
  EXPECT_NE(answer.find("No such file or directory"), std::string::npos) << answer;
}

// [SECTION] ui_file_dialog

class UiFileDialog : public testing::Test {
 protected:
  // The queued answer is shared by the whole process, so one left by another test would change
  // what these see.
  void SetUp() override { windows::clear_dialog_answer(); }
  void TearDown() override { windows::clear_dialog_answer(); }
  ServiceFixture fixture;
};

TEST_F(UiFileDialog, ClearThenCancelThenPathBeforePaths) {
  // The first case lists "paths" before "path" in the arguments, yet the path leads the queue, and
  // the number 3 between the texts is skipped.
  const struct {
    const char* name;
    std::optional<windows::DialogAnswer> before;
    Json arguments;
    std::string answer;
    std::optional<windows::DialogAnswer> after;
  } cases[] = {
      {"path first, then the texts of paths", std::nullopt,
       Json{{"paths", Json::array({"/b", 3, "/c"})}, {"path", "/a"}}, "{\n  \"queued\": [\n    \"/a\",\n    \"/b\",\n    \"/c\"\n  ]\n}",
       windows::DialogAnswer::with_paths({"/a", "/b", "/c"})},
      {"clear wins over cancel", windows::DialogAnswer::with_paths({"/x"}),
       Json{{"clear", true}, {"cancel", true}, {"path", "/a"}}, "{\n  \"queued\": null\n}", std::nullopt},
      {"cancel wins over paths", std::nullopt, Json{{"cancel", true}, {"path", "/a"}},
       "{\n  \"queued\": \"cancel\"\n}", windows::DialogAnswer::cancel()},
      {"clear false counts for nothing", std::nullopt, Json{{"clear", false}, {"cancel", true}},
       "{\n  \"queued\": \"cancel\"\n}", windows::DialogAnswer::cancel()},
      {"paths replace a queued cancel", windows::DialogAnswer::cancel(), Json{{"paths", Json::array({"/d"})}},
       "{\n  \"queued\": [\n    \"/d\"\n  ]\n}", windows::DialogAnswer::with_paths({"/d"})},
  };
  for (const auto& c : cases) {
    // Each case sets its own starting point, because the case before may have left an answer
    // queued.
    if (c.before) windows::queue_dialog_answer(*c.before);
    else windows::clear_dialog_answer();
    EXPECT_EQ(fixture.tool("ui_file_dialog", c.arguments), c.answer) << c.name;
    EXPECT_EQ(windows::peek_dialog_answer(), c.after) << c.name;
  }
}

TEST_F(UiFileDialog, RefusalsKeepTheQueuedAnswer) {
  // The cancel flag must be a real boolean: the text "true" counts as nothing passed. In the last
  // case "/a" is valid, but one relative entry refuses the whole call, so no part of the list is
  // queued.
  const struct {
    Json arguments;
    std::string refusal;
  } cases[] = {
      {Json{{"paths", Json::array({3})}}, "pass path, paths, cancel: true or clear: true"},
      {Json::object(), "pass path, paths, cancel: true or clear: true"},
      {Json{{"cancel", "true"}}, "pass path, paths, cancel: true or clear: true"},
      {Json{{"path", "relative/file.mesh"}}, "`relative/file.mesh` must be an absolute path"},
      {Json{{"path", 3}}, "missing string argument `path`"},
      {Json{{"path", "/a"}, {"paths", Json::array({"/b", "c:\\d"})}}, "`c:\\d` must be an absolute path"},
  };
  const windows::DialogAnswer queued = windows::DialogAnswer::with_paths({"/kept"});
  for (const auto& c : cases) {
    windows::queue_dialog_answer(queued);
    // Taken after the answer is queued, so queueing it cannot count as a change made by the tool.
    const Unchanged unchanged(fixture.app());
    EXPECT_EQ(fixture.tool("ui_file_dialog", c.arguments), "refused: " + c.refusal) << c.arguments;
    EXPECT_EQ(windows::peek_dialog_answer(), queued) << c.arguments;
    EXPECT_TRUE(unchanged(fixture.app())) << c.arguments;
  }
}

// [SECTION] The table

TEST(ServiceToolRows, EachToolOnceInTheTableAndMisspelledNamesUnknown) {
  // Counting the matches catches a row missing from the table as well as one entered twice.
  for (const ToolRow& mine : service_tool_rows()) {
    size_t rows = 0;
    for (const ToolRow& row : tool_table())
      if (row.name == mine.name) {
        ++rows;
        EXPECT_EQ(row.handler, mine.handler) << row.name;
      }
    EXPECT_EQ(rows, 1u) << mine.name;
  }
  // names compare exactly
  ServiceFixture fixture;
  for (std::string_view name : {"Get_log", "get_log "})
    EXPECT_EQ(fixture.tool(name, Json::object()), fmt::format("refused: unknown tool `{}`", name));
}

}  // namespace tvl::app::agent::service_tools_test
