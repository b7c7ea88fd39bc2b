// Test helpers around fake-cli (see fake_cli.cpp): where the built program is, and whether a
// process it started has gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace tvl::testkit {

// The fake-cli program of this build tree (CORVANE_BUILD_DIR from the environment, else the
// compile-time definition).
inline std::filesystem::path fake_cli_path() {
  const char* build_dir = std::getenv("CORVANE_BUILD_DIR");
#ifdef CORVANE_BUILD_DIR
  if (!build_dir) build_dir = CORVANE_BUILD_DIR;
#endif
  return std::filesystem::path(build_dir ? build_dir : ".") / "testkit" / "fake_cli" / "fake-cli";
}

// The process id fake-cli wrote to `file` with @pid or @child.
inline std::optional<pid_t> read_pid_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// True once `pid` has ended (no such process, or a zombie waiting for its reaper), polling
// for at most `patience`: a killed orphan is reaped by init on its own schedule.
inline bool process_gone(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (true) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (stat) std::getline(stat, text);
    const size_t paren = text.rfind(')');
    if (!stat || paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z' ||
        text[paren + 2] == 'X')
      return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tvl::testkit
