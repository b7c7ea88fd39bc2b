// Slider-set fixtures for tests: set texts built from a few lines, the "lift" sets, a generated
// set that uses every operation kind and positional form together with the records it must read
// into, delta-file bytes, and running a checker program.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/delta_file.h"
#include "core/config/slider_config.h"
#include "testkit/lib/temp_folder.h"

namespace tvl::testkit {

// A format-2 set text: a `[config]` named "Fixture", one `[[profile]]` named "body" for
// `base\body.mesh`, then `profile_body` (TOML lines that continue that profile).
std::string slider_set_text(std::string_view profile_body);

// A format-2 set named `name` with one profile "body" for `depot_path` (`profile_fields`
// continue the profile's table) over the region "all" of submesh 0, holding the slider "lift"
// (raises every vertex by 0.1 m at 1; `lift_fields` add its group and range), then
// `more_sliders`.
std::string lift_set(std::string_view name, std::string_view depot_path, std::string_view lift_fields = "",
                     std::string_view profile_fields = "", std::string_view more_sliders = "");

// lift_set with the slider "width" after "lift" (-1 to 2, default 0.5, widens by 10 % at 1).
std::string lift_width_set(std::string_view name, std::string_view depot_path, std::string_view lift_fields = "",
                           std::string_view profile_fields = "", std::string_view more_sliders = "");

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


}  // namespace tvl::testkit
