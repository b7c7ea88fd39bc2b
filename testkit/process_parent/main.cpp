// process-parent PROGRAM [ARGS...]: runs PROGRAM as a command-line tool of ours runs a child
// (the termination handler installed, the child through run_captured on the main thread) and
// exits with the child's exit code, 125 when it could not be run. Tests kill this process
// while the child runs and check that the child, and with SIGTERM its whole group, is gone.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"

int main(int argc, char** argv) {
  using namespace tvl::platform;
  if (argc < 2) {
    std::fprintf(stderr, "usage: process-parent PROGRAM [ARGS...]\n");
    return 2;
  }
  if (auto handled = stop_children_on_termination_signals(); !handled) {
    std::fprintf(stderr, "process-parent: %s\n", handled.error().message().c_str());
    return 125;
  }
  const ProcessCommand command{argv[1], std::vector<std::string>(argv + 2, argv + argc), {}};
  auto run = run_captured(command, std::chrono::minutes(10));
  if (!run) {
    std::fprintf(stderr, "process-parent: %s\n", run.error().error.message().c_str());
    return 125;
  }
  return run->status.signaled ? 128 + run->status.code : run->status.code;
}
