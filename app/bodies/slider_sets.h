// Slider sets and shaped positions: finding and loading every slider-set file, telling which
// sets fit the loaded body, preparing the selected set for it, and the body's shaped
// positions, cached so that every reader of one frame shares one evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/config/slider_config.h"
#include "core/morph/evaluate.h"

namespace tvl::app {

struct App;

}  // namespace tvl::app

namespace tvl::app::bodies {

// Shaped positions as every reader shares them: immutable, so a worker may keep them after
// the cache has moved on.
using SharedPositions = std::shared_ptr<const morph::MorphedPositions>;

// The values key used when no model exists.
inline constexpr uint64_t kNoModelValuesKey = ~uint64_t{0};

// The cache of the loaded body's shaped positions.
struct ShapedCache {
  bool borrowed = false;     // set while the cache computes; a nested use is a programming error
  uint64_t generation = 0;   // the shape generation of `positions`
  uint64_t values_key = 0;   // the values key of `positions`
  SharedPositions positions;  // none until first asked
};

// The order-independent key of a value map: the entry count plus the wrapping sum of a 64-bit
// hash of each id's bytes, the byte 0xFF and the value's f32 bits.
uint64_t slider_values_key(const morph::SliderValues& values);

// The folders searched for slider sets, in order: `configs` in the current folder, beside
// the program and in the per-user configuration folder (each only when it can be told).
std::vector<std::filesystem::path> slider_set_folders();

// Empties the slider sets and their errors and loads every ".corvs" file (any letter case) of
// `folders`, folder by folder in path order, each file once by its canonical path. Leaves the
// selection and the model alone.
void load_slider_sets_from(App& app, const std::vector<std::filesystem::path>& folders);

// load_slider_sets_from over slider_set_folders().
void load_slider_sets(App& app);

// The indices of the slider sets with a profile for the loaded body, ascending; empty
// without a loaded body.
std::vector<size_t> slider_sets_for_body(const App& app);

// (Re)applies the selected slider set to the loaded body: picks its profile, compiles the
// model, puts every slider at its default and rebuilds the preview; a set without a profile
// for the body or one that does not fit it becomes an error status and the base shape.
void prepare_slider_set(App& app);

// The profile whose sliders the body is shaped with: the selected set's profile at
// `profile_index`, only while a model is compiled from it for the loaded body; else null.
const config::Profile* active_profile(const App& app);

// True when a set is selected, a model exists and a slider of the profile is more than 1e-6
// off its default (a missing value counts at the default).
bool body_has_moved_sliders(const App& app);

// The loaded body's shaped positions (the base positions without a model); none without a
// loaded body. Computed once per values key and shape generation.
std::optional<SharedPositions> shaped_positions(App& app);

// Marks the previewed garment for a refit, rebuilds the preview mesh and asks for a repaint.
void refresh_preview_and_repaint(App& app);

}  // namespace tvl::app::bodies
