/*
 * Exercises three base services: worker threads, the log filter and JSON output. A worker body
 * that throws must still hand its failure to a callback and leave one error line in the log;
 * promises carry the results back to the test thread. The filter tests ask which level and target
 * pairs are enabled, and the JSON test compares whole dumps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <optional>
#include <stdexcept>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/worker.h"
#include "testkit/lib/log_capture.h"

namespace tvl {
namespace {

TEST(Worker, AnEscapingExceptionIsLoggedAsPanicAndStillDeliversAResult) {
  testkit::LogCapture captured("info");
  std::promise<std::string> result;
  ASSERT_TRUE(spawn_worker([] { throw std::runtime_error("mesh index out of range"); },
                           [&](const std::string& why) { result.set_value(why); }));
  // get() blocks until the callback has run. Reading the captured lines straight after it relies
  // on the worker logging the panic before it calls back.
  EXPECT_EQ(result.get_future().get(), "mesh index out of range");
  const std::vector<testkit::LogLine> lines = captured.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Error);
  EXPECT_EQ(lines[0].target, "tavrel::logging");
  EXPECT_TRUE(lines[0].message.starts_with("panic: mesh index out of range\n"));
  EXPECT_NE(lines[0].message.find("\n   1: "), std::string::npos);  // a backtrace follows
}

TEST(Worker, NormalBodyRunsWithoutFailure) {
  std::promise<int> result;
  ASSERT_TRUE(spawn_worker([&] { result.set_value(42); }, [](const std::string&) { FAIL(); }));
  EXPECT_EQ(result.get_future().get(), 42);
}

TEST(LogFilter, ParsesLevelsAndTargets) {
  // A space after the comma and an upper-case level are both accepted.
  auto f = log::parse_filter("warn,tavrel::app=debug, tvl_red4::wolvenkit=TRACE");
  ASSERT_TRUE(f);
  std::optional<testkit::LogCapture> captured(std::in_place, f->text);
  EXPECT_TRUE(log::enabled(log::Level::Debug, "tavrel::app::build"));
  // A target matches by whole `::` segments. "tavrel::application" merely begins with the same
  // letters as "tavrel::app", so the default level, warn, applies.
  EXPECT_FALSE(log::enabled(log::Level::Debug, "tavrel::application"));
  EXPECT_FALSE(log::enabled(log::Level::Info, "tavrel::mcp"));
  EXPECT_TRUE(log::enabled(log::Level::Warn, "tavrel::mcp"));
  EXPECT_TRUE(log::enabled(log::Level::Trace, "tvl_red4::wolvenkit"));
  captured.reset();
  EXPECT_FALSE(log::parse_filter("loud"));
  EXPECT_FALSE(log::parse_filter(""));
  EXPECT_FALSE(log::parse_filter("=info"));
  EXPECT_EQ(log::parse_filter("loud").error(), "unknown log level `loud`");
}

TEST(Json, LayoutsAndF32Values) {
  Json doc = Json::object();
  doc["b"] = json_f32(0.1f);
  doc["a"] = Json::array({json_f32(std::nanf("")), json_f32(-INFINITY), json_f32(2.0f)});
  doc["e"] = Json::object();
  // Keys keep the order of insertion, b before a. 0.1f is widened to double, which brings out the
  // extra digits, and NaN and infinity become null because JSON has no form for them.
  EXPECT_EQ(dump_compact(doc), R"({"b":0.10000000149011612,"a":[null,null,2.0],"e":{}})");
  EXPECT_EQ(dump_pretty(doc),
            "{\n  \"b\": 0.10000000149011612,\n  \"a\": [\n    null,\n    null,\n    2.0\n  ],\n  \"e\": {}\n}");
}

}  // namespace
}  // namespace tvl
