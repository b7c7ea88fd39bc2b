// Running the independent readers these tests check our output with (python3, unzip): found
// on PATH, started with an argument vector, bounded in time.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace tvl::test {

// The full path of `name` on PATH, or nothing.
inline std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return std::nullopt;
}

struct ToolRun {
  bool started = false;
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `program` (looked up on PATH) with `args`, for at most a minute.
inline ToolRun run_tool(std::string_view program, std::vector<std::string> args) {
  ToolRun run;
  const auto found = find_on_path(program);
  if (!found) return run;
  auto captured = platform::run_captured({*found, std::move(args), {}}, std::chrono::seconds(60));
  if (!captured) return run;
  run.started = true;
  run.exit_code = captured->status.signaled ? -1 : captured->status.code;
  run.out = std::move(captured->out);
  run.err = std::move(captured->err);
  return run;
}

}  // namespace tvl::test
