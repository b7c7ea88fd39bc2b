// Runs the Khronos glTF validator (validate_glb.js beside this header, under node from PATH)
// over GLB files, for tests that hold what they wrote to the validator.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace tvl::glb_validator {

// Whether none of `files` has an error, and the validator's report (every issue of each file).
inline std::pair<bool, std::string> validate_glb(const std::vector<std::string>& files) {
  std::string node;
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path ? path : ""; node.empty() && !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "node";
    if (access(candidate.c_str(), X_OK) == 0) node = candidate.string();
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (node.empty()) return {false, "node is not on PATH"};
  platform::ProcessCommand command;
  command.program = node;
  command.args = {std::string(CORVANE_SOURCE_DIR) + "/tests/red4/glb/validate_glb.js"};
  command.args.insert(command.args.end(), files.begin(), files.end());
  auto run = platform::run_captured(command, std::chrono::minutes(5));
  if (!run) return {false, "could not run the validator"};
  return {run->status.success(), run->out + run->err};
}

}  // namespace tvl::glb_validator
