// The agent server's parse of one request body with many keys, on the server's thread: a
// set_sliders call of 10,000 values (the most one object may hold, read whole) and one of
// 280,000 (refused at the 10,001st key). Goal: both well under a second; the refusal costs no
// more than reading the largest accepted object.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "mcp/jsonrpc.h"

namespace {

using namespace tvl;

std::string set_sliders_body(int keys) {
  std::string values;
  for (int i = 0; i < keys; ++i) values += fmt::format("{}\"s{}\":0.5", i == 0 ? "" : ",", i);
  return fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"set_sliders",)"
                     R"("arguments":{{"values":{{{}}}}}}}}})",
                     values);
}

// No user-interface thread: the hand-off answers at once that the app is gone, so only the
// parse and the answer are timed.
void BM_ParseManyKeys(benchmark::State& state) {
  const std::string body = set_sliders_body(static_cast<int>(state.range(0)));
  const mcp::McpHandoff handoff;
  for (auto _ : state) benchmark::DoNotOptimize(mcp::handle_mcp_message(body, handoff));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ParseManyKeys)->Arg(10'000)->Arg(280'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
