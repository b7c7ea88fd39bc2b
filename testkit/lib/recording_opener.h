// A recording xdg-open first on PATH for the length of a scope: each start writes its
// arguments, one per line, to a file the test waits for; the rest of PATH is /usr/bin:/bin.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/lib/env_override.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::testkit {

class RecordingOpener {
 public:
  // Writes the recorder into a scratch folder and puts that folder first on PATH; throws
  // std::runtime_error when the folder cannot be made.
  RecordingOpener();
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // The arguments of the first start, once it wrote them all; none when no start did so
  // within 30 s.
  std::optional<std::vector<std::string>> wait_arguments() const;

 private:
  TempFolder scratch_folder_{"corvane-opener"};
  std::filesystem::path scratch_ = scratch_folder_.path();
  std::unique_ptr<EnvOverride> path_;
};

}  // namespace tvl::testkit
