// Slider-set fixtures for tests: set texts built from a few lines, a generated set that uses
// every operation kind and positional form together with the records it must read into,
// delta-file bytes, and a scratch folder.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/delta_file.h"
#include "core/config/slider_config.h"

namespace tvl::testkit {

// A format-2 set text: a `[config]` named "Fixture", one `[[profile]]` named "body" for
// `base\body.mesh`, then `profile_body` (TOML lines that continue that profile).
std::string slider_set_text(std::string_view profile_body);

// A format-2 set that exercises every operation kind (in table and positional form), every
// selection kind, positional sliders, keyframes and smoothing, `with`/`relative` sliders,
// effects and two profiles. It names the delta file "deltas\chest.tvld".
std::string every_form_slider_set_text();

// The records every_form_slider_set_text() reads into (`folder` and `path` empty).
config::SliderConfig every_form_slider_set();

// The bytes of a delta file holding `records` with the given header version.
std::string delta_file_bytes(std::span<const config::DeltaRecord> records, uint32_t version = 1);

// What a finished child process printed on its standard output, and its exit status
// (-1 when it did not exit normally or could not start).
struct ConfigRunResult {
  int status = -1;
  std::string out;
};

// Runs `argv` (argv[0] looked up in PATH) without a shell and collects its standard output.
ConfigRunResult run_captured(const std::vector<std::string>& argv);

// A fresh private folder under the temp folder, removed with everything in it on destruction.
class ConfigScratchDir {
 public:
  ConfigScratchDir();
  ~ConfigScratchDir();
  ConfigScratchDir(const ConfigScratchDir&) = delete;
  ConfigScratchDir& operator=(const ConfigScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to `relative` (parent folders created) and returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tvl::testkit
