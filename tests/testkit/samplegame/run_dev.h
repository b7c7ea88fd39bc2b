// Runs the built corvane-dev with arguments and gives what it printed; a run that could not
// start fails the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tvl::testkit {

inline platform::CapturedOutput run_dev(std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = std::filesystem::path(CORVANE_BUILD_DIR) / "testkit/dev/corvane-dev";
  command.args = std::move(args);
  auto run = platform::run_captured(command, std::chrono::minutes(1));
  EXPECT_TRUE(run.has_value());
  return run ? *run : platform::CapturedOutput{};
}

}  // namespace tvl::testkit
