// Slider values into the shaped positions of a compiled body.
#pragma once

#include "core/config/slider_config.h"
#include "core/morph/morph_model.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace tvl::morph {

// Slider id to value. A slider missing from the map, or NaN, adds nothing (its shape at
// `rest`, whatever its `default`); the partner of a two-slider slider then counts at its rest.
using SliderValues = std::unordered_map<std::string, float>;

// A copy of `values` in which every slider of the profile that has no value, or NaN, holds its
// `default`: for callers that want unset sliders at their defaults instead of at rest.
SliderValues values_with_defaults(const config::Profile& profile, const SliderValues& values);

// The shaped body for `values`: keys blended per slider, grouped offsets smoothed, sharp
// offsets added unsmoothed, inverted faces repaired, sides kept. Runs on the calling thread.
MorphedPositions evaluate_morph(const MorphModel& model, const SliderValues& values);

}  // namespace tvl::morph
