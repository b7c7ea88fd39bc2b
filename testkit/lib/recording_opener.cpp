/*
 * Puts a generated shell script named xdg-open at the front of PATH, lets it record its arguments
 * in a scratch folder, and polls for that record until it appears or the time runs out.
 */
#include "testkit/lib/recording_opener.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tvl::testkit {

namespace fs = std::filesystem;

RecordingOpener::RecordingOpener() {
  fs::create_directories(scratch_ / "bin");
  const fs::path part = scratch_ / "arguments.part";
  const fs::path done = scratch_ / "arguments";
  // the arguments land under their final name in one rename, so a reader never sees half
  {
    // The inner scope closes the stream, so the script is complete on disk before it can be
    // started.
    std::ofstream script(scratch_ / "bin" / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << part.string() << "'\n"
           << "mv '" << part.string() << "' '" << done.string() << "'\n";
  }
  fs::permissions(scratch_ / "bin" / "xdg-open", fs::perms::owner_all);
  path_ = std::make_unique<EnvOverride>("PATH", ((scratch_ / "bin").string() + ":/usr/bin:/bin").c_str());
}

std::optional<std::vector<std::string>> RecordingOpener::wait_arguments() const {
  const fs::path done = scratch_ / "arguments";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Existence alone means complete, because the script's mv publishes the file only after the last
  // argument is written.
  while (!fs::exists(done)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(done);
  std::vector<std::string> arguments;
  for (std::string line; std::getline(in, line);) arguments.push_back(line);
  return arguments;
}

}  // namespace tvl::testkit
